// Redaction of export outputs: merging per message, fitting to the exported text, rendering,
// scrubbing, the spans of a redaction and the neutral names of attachments.
#include <limits>

#include <gtest/gtest.h>

#include "core/base/sha256.h"
#include "core/export_records/export_redaction.h"

namespace vellumark {
namespace {

// Checks how redactions are merged, fitted to a text, rendered and used to rename attachments. One
// builder gives a message whose attachments get ids such as m-a1 and m-a2, the other a text
// redaction with ranges and an optional digest. Redactions for one message id collapse into one,
// resolve fits a redaction to the message's present text, and apply or blackoutRanges turns it
// into output. Ranges count UTF-16 units, with the end excluded, while the texts are UTF-8
// strings. Scrubbing works from terms alone; attachment naming takes both terms and redactions.
Message message(std::string id, std::string text, std::vector<std::string> files = {}) {
    Message::Init init;
    init.id = id;
    init.text = std::move(text);
    int n = 0;
    for (auto& file : files) {
        Attachment::Init a;
        a.id = id + "-a" + std::to_string(++n);
        a.filename = file;
        init.attachments.emplace_back(a);
    }
    return Message(std::move(init));
}

Redaction spans(std::string id, std::vector<Utf16Range> ranges,
                std::optional<std::string> digest = std::nullopt) {
    Redaction r(std::move(id), std::move(ranges), true, false);
    r.textSHA256 = std::move(digest);
    return r;
}

TEST(ExportRedaction, MergedByMessage) {
    Redaction whole("m", {}, true, false);
    Redaction attachmentsOnly("m", {}, false, true);
    // A words-only redaction hides neither text nor attachments by itself; it just carries terms.
    Redaction words = Redaction("m", {}, false, false);
    words.wordsOnly = true;
    words.terms = {"b", "a"};
    Redaction a = spans("m", {{0, 2}}, "d1");
    a.terms = {"a"};
    Redaction b = spans("m", {{4, 5}}, "d2");

    struct Case {
        const char* name;
        std::vector<Redaction> list;
        Redaction expected;
    };
    Redaction wholeMerged = whole;
    wholeMerged.setRanges({});
    Redaction mixed = spans("m", {{0, 2}, {4, 5}}, "mixed");
    mixed.terms = {"a"};
    Redaction takesLater = spans("m", {{4, 5}}, "d2");
    takesLater.redactAttachments = true;
    Redaction wordsKept = a;
    wordsKept.terms = {"a", "b"};
    // An empty range list with the text flag set means the whole text, so merging it with {0, 2}
    // drops the span and the digest but keeps the terms. The digests d1 and d2 differ, so their
    // spans stay side by side under the marker "mixed". The attachments-only entry has no digest,
    // so d2 survives that merge.
    const Case cases[] = {
        {"whole and spans give whole",
         {whole, a},
         [&] {
             auto r = wholeMerged;
             r.terms = {"a"};
             r.textSHA256 = std::nullopt;
             return r;
         }()},
        {"spans made on two texts are mixed", {a, b}, mixed},
        {"attachments only then spans", {attachmentsOnly, b}, takesLater},
        {"later words only adds terms", {a, words}, wordsKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto merged = ExportRedaction::mergedByMessage(c.list);
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged.at("m"), c.expected);
    }
}

TEST(ExportRedaction, ResolveTreatsMixedAsStaleAndAddsWordOccurrences) {
    Message m = message("m", "call Anna at noon");
    // "mixed" equals no SHA-256 hex string, so the range {0, 4} cannot be tied to this text.
    // Resolving drops the range, which widens the redaction to the whole text, and stores the
    // digest of the text as it stands.
    auto [stale, widened] = ExportRedaction::resolve(spans("m", {{0, 4}}, "mixed"), m);
    EXPECT_TRUE(widened);
    EXPECT_TRUE(stale.ranges().empty());
    EXPECT_EQ(stale.textSHA256, sha256Hex("call Anna at noon"));

    Redaction words("m", {}, false, false);
    words.wordsOnly = true;
    words.terms = {"anna"};
    // The term is found without regard to case at units 5 to 9, so the words-only redaction
    // becomes an ordinary text redaction. Nothing had to be widened, hence the false flag.
    auto [fitted, flag] = ExportRedaction::resolve(words, m);
    EXPECT_FALSE(flag);
    EXPECT_TRUE(fitted.redactText);
    EXPECT_FALSE(fitted.wordsOnly);
    EXPECT_EQ(ExportRedaction::apply(m.text, &fitted), "call [Redacted] at noon");
}

TEST(ExportRedaction, ApplyAndBlackout) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Redaction> redaction;
        std::string expected;
    };
    // The flag fills units 1 to 5 as two surrogate pairs, so {2, 3} starts inside a pair and grows
    // to {1, 5}. In the accented case e is unit 1 and its accent unit 2, so {2, 3} grows to {1,
    // 3}. For "abc" an end beyond 3 becomes 3.
    const Case cases[] = {
        {"no redaction", "hello", std::nullopt, "hello"},
        {"text not redacted", "hello", Redaction("m", {{0, 2}}, false, true), "hello"},
        {"two spans", "0123456789", spans("m", {{0, 3}, {5, 7}}), "[Redacted]34[Redacted]789"},
        {"whole text", "secret", Redaction("m", {}, true, false), "[Redacted]"},
        {"whole text of an empty text", "", Redaction("m", {}, true, false), ""},
        // A span inside a flag or an accented letter takes the whole character.
        {"inside a flag", "a\U0001F1E9\U0001F1EAb", spans("m", {{2, 3}}), "a[Redacted]b"},
        {"inside a combining sequence", "xe\u0301y", spans("m", {{2, 3}}), "x[Redacted]y"},
        {"span past the end is cut", "abc", spans("m", {{1, 99}}), "a[Redacted]"},
        {"huge bounds never overflow", "abc",
         spans("m", {{std::numeric_limits<std::int64_t>::max() - 1,
                      std::numeric_limits<std::int64_t>::max()},
                     {1, std::numeric_limits<std::int64_t>::max()}}),
         "a[Redacted]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportRedaction::apply(c.text, c.redaction ? &*c.redaction : nullptr),
                  c.expected);
    }
    // Touching spans merge.
    EXPECT_EQ(blackoutRanges(spans("m", {{0, 2}, {2, 4}}), "abcdef"),
              (std::vector<Utf16Span>{{0, 4}}));
}

TEST(ExportRedaction, RedactedWordsKeepsPaddedWordsAndDropsBlankOnes) {
    Redaction r = spans("m", {{3, 9}});
    r.terms = {"Anna", "  ", "Anna"};
    // Units 3 to 9 hold Anna with one blank on either side, kept as written. The terms follow
    // without the blank one and the repeat; the padded form counts as a different word.
    EXPECT_EQ(redactedWords(&r, "Hi  Anna  there"), (std::vector<std::string>{" Anna ", "Anna"}));
    EXPECT_TRUE(redactedWords(nullptr, "text").empty());
}

TEST(ExportRedaction, ScrubAndSenderLabel) {
    RedactionTerms none;
    RedactionTerms terms({"Anna"});
    EXPECT_EQ(ExportScrubber::scrub(none, "Anna"), "Anna");
    EXPECT_EQ(ExportScrubber::scrub(terms, ""), "");
    EXPECT_EQ(ExportScrubber::scrub(terms, "To ANNA and \u00C1nna"),
              "To [Redacted] and [Redacted]");
    EXPECT_EQ(ExportScrubber::senderLabel({"+1", "Anna B", false}, false, terms), "[Redacted] B");
    // An empty name is still a name and is shown as such; a missing one falls back to the handle.
    EXPECT_EQ(ExportScrubber::senderLabel({"+1", "", false}, false, none), "");
    EXPECT_EQ(ExportScrubber::senderLabel({"+1", std::nullopt, false}, false, none), "+1");
    // The second argument decides on "Me", although the participant's own flag is false here.
    EXPECT_EQ(ExportScrubber::senderLabel({"+1", "Anna", false}, true, none), "Me");
}

TEST(AttachmentNaming, NeutralNamesOnlyWhereANameRevealsAWord) {
    std::vector<Message> messages{
        message("m", "see Paris photo", {"one.jpg", "two.png", "PARIS trip.jpeg"}),
        message("n", "x", {"report-secret.verylongextension", "secret.secret", "plain.txt"})};
    RedactionDictionary redactions{{"m", spans("m", {{4, 9}})}};
    RedactionTerms terms({"secret"});
    auto names = AttachmentNaming::exportNames(messages, redactions, terms);
    EXPECT_EQ(names.at("m-a1"), "one.jpg");
    EXPECT_EQ(names.at("m-a2"), "two.png");
    // The number is the attachment's place across the whole list of messages, not a count of
    // renamed files, so this is 3 and the next message starts at 4. Paris comes from the span {4,
    // 9} and matches in capitals too.
    EXPECT_EQ(names.at("m-a3"), "attachment-3.jpeg");
    // The extension is dropped when it is very long or, as in the next name, itself holds the
    // hidden word.
    EXPECT_EQ(names.at("n-a1"), "attachment-4");
    EXPECT_EQ(names.at("n-a2"), "attachment-5");
    EXPECT_EQ(names.at("n-a3"), "plain.txt");
}

} // namespace
} // namespace vellumark
