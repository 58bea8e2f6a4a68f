// The stateless redaction rules: effective redactions, hits, word lists, counting with
// cancellation, summaries, earlier versions and the segments of a redacted text.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/base/sha256.h"

#include "app/model/redaction_logic.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

using namespace RedactionLogic;

// The word "secret" stands once in the text, once in an earlier version and once in a reaction,
// with a different case or neighbour each time, so a search for it must give exactly one hit in
// each of these three places.
Message richMessage() {
    Message m = makeMessage(1, "call me about the Secret");
    m.editRare().previousVersions.push_back({std::nullopt, "old secret text"});
    m.editRare().reactions = {"Liked \u201csecret\u201d"};
    return m;
}

// Each message carries the word in a different place: the current text, an earlier version, or an
// attachment name. The flags of the combined redaction must follow from where the word was found.
TEST(RedactionLogicTest, EffectiveRedactionCombinesManualWordsAndTerms) {
    Message plain = makeMessage(1, "call me about the Secret");
    Message onlyEarlier = makeMessage(2, "nothing here");
    onlyEarlier.editRare().previousVersions.push_back({std::nullopt, "it was secret"});
    Message named = makeMessage(3, "photo");
    Attachment::Init init;
    init.filename = "S\u00c9CRET.jpg";
    named.attachments.push_back(Attachment(std::move(init)));

    // A whole-text manual redaction wins over word ranges.
    auto whole =
        effectiveRedaction(plain, Redaction(plain.evidenceID(), {}, true, false), {}, {"secret"});
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->redactText);
    EXPECT_TRUE(whole->ranges().empty());

    // Ranges are half-open and count UTF-16 units: "call me about the " is 18 units long, so
    // "Secret" covers 18 up to but not including 24.
    auto byWord = effectiveRedaction(plain, std::nullopt, {}, {"secret"});
    ASSERT_TRUE(byWord);
    EXPECT_EQ(byWord->ranges(), (std::vector<Utf16Range>{{18, 24}}));
    EXPECT_TRUE(byWord->terms.empty());
    // The positions only make sense for the text they were measured on, so its digest travels with
    // them.
    EXPECT_EQ(byWord->textSHA256, sha256Hex(plain.text));

    // The current text has no hit, yet a redaction must still come back; without it the word would
    // stay readable in the earlier version.
    auto earlier = effectiveRedaction(onlyEarlier, std::nullopt, {}, {"secret"});
    ASSERT_TRUE(earlier);
    EXPECT_TRUE(earlier->wordsOnly);
    EXPECT_FALSE(earlier->redactAttachments);

    // The file name holds an accented capital form of the word, so this hit needs both case and
    // accents to be ignored. It covers the attachment and leaves the text "photo" readable.
    auto byName = effectiveRedaction(named, std::nullopt, {}, {"secret"});
    ASSERT_TRUE(byName);
    EXPECT_TRUE(byName->redactAttachments);
    EXPECT_FALSE(byName->redactText);

    // Neither flag and no hits: nothing.
    EXPECT_FALSE(
        effectiveRedaction(plain, Redaction(plain.evidenceID(), {}, false, false), {}, {"absent"}));
}

TEST(RedactionLogicTest, HitsAndWordLists) {
    Message m = richMessage();
    Hits h = hits("secret", m);
    EXPECT_EQ(h.text, 1);
    EXPECT_EQ(h.earlierVersions, 1);
    EXPECT_EQ(h.reactions, 1);
    // Two zero-width spaces leave nothing to search for. Such a word must count as empty and give
    // zero hits, not match at every position.
    for (std::string empty : {std::string(), std::string("\u200b\u200b")})
        EXPECT_EQ(hits(empty, m), Hits{});

    std::vector<std::string> list{"Secret"};
    // A term that differs only in case, accents or full-width letters is already in the list, so
    // the list comes back unchanged and keeps the spelling "Secret".
    for (std::string same : {"SECRET", "s\u00e9cret", "\uff53\uff45\uff43\uff52\uff45\uff54"})
        EXPECT_EQ(addingTerm(same, list), list) << same;
    EXPECT_EQ(addingTerm("plan", list), (std::vector<std::string>{"Secret", "plan"}));
}

TEST(RedactionLogicTest, CountingStopsWhenAskedAndCountsEachWordOnceUnderItsFirstSpelling) {
    std::vector<Message> messages;
    // The odd indexes carry the word, which makes 2250 of the 4500 messages. Message 0 is even, so
    // its text has no hit and its attachment name below is the only thing that can redact it.
    for (int i = 0; i < 4500; ++i)
        messages.push_back(makeMessage(i, i % 2 ? "a secret" : "nothing"));
    Attachment::Init photo;
    photo.filename = "SECRET plan.jpg";
    messages[0].attachments.push_back(Attachment(std::move(photo)));
    ConversationEvent renamed;
    renamed.kind = ConversationEvent::Kind::system;
    renamed.systemText = "The secret group";
    // Case, accents and width do not make another word; an unusable word is no word.
    auto counted = countTermHits(messages, {renamed},
                                 {"secret", "SECRET", "\u200b", "plan", "s\u00e9cret",
                                  "\uff53\uff45\uff43\uff52\uff45\uff54", "Plan"});
    ASSERT_TRUE(counted);
    // The seven given words fold into two entries: four spellings of "secret", two of "plan", and
    // one zero-width word that is dropped. Entries keep the order and the spelling in which each
    // word first came.
    ASSERT_EQ(counted->hits.size(), 2u);
    EXPECT_EQ(counted->hits[0].first, "secret");
    EXPECT_EQ(counted->hits[0].second.text, 2250);
    EXPECT_EQ(counted->hits[0].second.attachmentNames, 1);
    EXPECT_EQ(counted->hits[0].second.groupEvents, 1);
    EXPECT_EQ(counted->hits[1].first, "plan");
    EXPECT_EQ(counted->hits[1].second.total(), 1);
    // One redaction for each of the 2250 messages with a text hit, plus one for message 0 because
    // of its file name. The group event is counted as a hit but adds no redaction.
    EXPECT_EQ(counted->redactions.size(), 2251u);
    EXPECT_TRUE(counted->redactions.at(messages[0].evidenceID()).redactAttachments);

    // The stop is requested before the call, so the result must be empty altogether; a partial
    // count could be mistaken for a complete one.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(countTermHits(messages, {}, {"secret"}, stop.get_token()));
}

TEST(RedactionLogicTest, Summaries) {
    // Counts are grouped as the user's locale groups digits.
    icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    // The default locale belongs to the whole process, so it is put back at the end. The checks in
    // between use EXPECT, which carries on after a failure and so still reaches that line.
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    struct Case {
        Hits hits;
        std::string expected;
    };
    // The counts stand in the order text, earlier versions, reactions, attachment names, group
    // events. In the fourth case 4+1+1+1 gives 7, and 1+1 gives the "2 of them"; in the last,
    // 1000+500 gives the grouped "1,500".
    const Case cases[] = {
        {{0, 0, 1, 0, 0}, "1 occurrence, in a reaction"},
        {{0, 3, 0, 0, 0}, "3 occurrences, all in earlier versions"},
        {{4, 0, 0, 0, 0}, "4 occurrences"},
        {{4, 1, 1, 0, 1},
         "7 occurrences, 2 of them in earlier versions or reactions, 1 of them in a group event"},
        {{1000, 0, 0, 500, 0}, "1,500 occurrences"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitsSummary(c.hits), c.expected);
    EXPECT_EQ(savedWordMessage("x", {}),
              "Saved. \"x\" is not in the messages shown now, and will be redacted wherever it "
              "appears later.");
    EXPECT_EQ(savedWordMessage("x", {2, 0, 0, 0, 0}),
              "Saved. Redacted in the messages shown now: 2 occurrences.");
    icu::Locale::setDefault(before, status);
}

TEST(RedactionLogicTest, EarlierVersionsHideTheWordsAndPositionsOfTheCurrentText) {
    Message m = makeMessage(1, "meet at Harbor Street");
    m.editRare().previousVersions = {{std::nullopt, "meet at Harbor Street at 5"},
                                     {std::nullopt, "H here"}};
    // Hiding the whole text leaves no single words to look for in the earlier versions, so no list
    // is given at all. That differs from the next case, where a message without earlier versions
    // gives an empty list.
    EXPECT_FALSE(redactedEarlierVersions(m, Redaction(m.evidenceID(), {}, true, false), {}));
    EXPECT_EQ(redactedEarlierVersions(makeMessage(2, "x"), std::nullopt, {}),
              std::vector<std::string>{});
    // "Harbor Street" by position; "H" alone is one letter and does not become a word.
    Redaction byPosition(m.evidenceID(), {{8, 21}, {8, 9}}, true, false);
    // The characters under a range become a word to search for: units 8 to 21 of the current text
    // are "Harbor Street", which is then hidden in the earlier version although that text is
    // longer.
    EXPECT_EQ(redactedEarlierVersions(m, byPosition, {}),
              (std::vector<std::string>{"meet at [Redacted] at 5", "H here"}));
}

TEST(RedactionLogicTest, SegmentsMergeOverlapsCutAtTheEndAndCoverWholeCharacters) {
    // Overlapping ranges merge, and so do touching ones: {1, 3} and {2, 5} make 1 to 5, and {5, 6}
    // extends that to 6, which gives one covered segment "bcdef".
    EXPECT_EQ(segments("abcdefgh", {{1, 3}, {2, 5}, {5, 6}}),
              (std::vector<Segment>{{"a", false}, {"bcdef", true}, {"gh", false}}));
    EXPECT_EQ(segments("abc", {{1, 99}}), (std::vector<Segment>{{"a", false}, {"bc", true}}));
    // Inside a thumbs-up with a skin tone: the whole character is covered.
    std::string text = "ok \U0001F44D\U0001F3FD!";
    // The emoji takes units 3 to 6, two for the thumb and two for the skin tone. The range covers
    // only unit 4, half of a surrogate pair, and must grow to the whole of 3 to 7 so that no
    // broken character is left over.
    EXPECT_EQ(segments(text, {{4, 5}}),
              (std::vector<Segment>{{"ok ", false}, {"\U0001F44D\U0001F3FD", true}, {"!", false}}));
    EXPECT_EQ(plainText("abcdef", {{0, 2}}), "[redacted]cdef");
}

} // namespace
} // namespace vellumark::Fixtures
