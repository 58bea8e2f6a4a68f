// Tests of finding the places a redaction covers, and of a selection that follows its words
// through an edit.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/sha256.h"
#include "core/model/redaction.h"
#include "core/model/redaction_locator.h"

namespace vellumark {
namespace {

using RedactionLocator::HitCounts;
using RedactionLocator::Match;
using RedactionLocator::Place;

// Written out as a literal, so the case without text checks the stored digest against something
// other than a call to sha256Hex.
const std::string digestOfNothing =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The id and guid are the same for each message, so redactions made from them all carry the
// message id "guid:G-1". Earlier versions get no date. Leaving out the recovered text makes it
// absent, not empty.
Message makeMessage(std::string text, std::optional<std::string> recovered = std::nullopt,
                    std::vector<std::string> earlier = {},
                    std::vector<std::string> reactions = {}) {
    Message::Init init;
    init.id = "42";
    init.guid = "G-1";
    init.text = std::move(text);
    init.recoveredText = std::move(recovered);
    init.reactions = std::move(reactions);
    for (std::string& version : earlier)
        init.previousVersions.push_back({std::nullopt, std::move(version)});
    return Message(std::move(init));
}

// Runs each case through the list of matches and through the counts, which must agree on what was
// searched.
TEST(RedactionLocatorTest, MatchesEveryPlaceInSearchOrder) {
    struct Case {
        std::string name;
        std::vector<std::string> terms;
        Message message;
        std::vector<Match> matches;
        HitCounts counts;
    };
    // Ranges are half-open UTF-16 offsets, so "Bob" in "hi Bob" is 3 to 6. Skipped empty entries
    // keep their index: "bob?" is earlier version 1 because an empty one stands before it. The
    // first count adds the hits in the text and the recovered text, the second those in earlier
    // versions; reactions aren't counted. In the first case that gives 1 + 1 and 2. Counts go by
    // merged ranges, so "ann" inside "Annabel" adds nothing.
    const std::vector<Case> cases = {
        {"every place, empty ones skipped",
         {"bob"},
         makeMessage("hi Bob", "Bob was here", {"", "bob?", "nobob"}, {"", "Loved by BOB"}),
         {{Place::text(), {{3, 6}}},
          {Place::recoveredText(), {{0, 3}}},
          {Place::earlierVersion(1), {{0, 3}}},
          {Place::earlierVersion(2), {{2, 5}}},
          {Place::reaction(1), {{9, 12}}}},
         {2, 2}},
        {"recovered text equal to the text is searched once",
         {"bob"},
         makeMessage("bob and bob", "bob and bob"),
         {{Place::text(), {{0, 3}, {8, 11}}}},
         {2, 0}},
        {"canonically equal recovered text is the same text",
         {"cafe"},
         makeMessage("caf\u00E9", "cafe\u0301"),
         {{Place::text(), {{0, 4}}}},
         {1, 0}},
        {"empty text leaves the recovered text",
         {"secret"},
         makeMessage("", "the secret"),
         {{Place::recoveredText(), {{4, 10}}}},
         {1, 0}},
        {"places without a hit are left out",
         {"zed"},
         makeMessage("abc", "zed", {"none"}, {"zed"}),
         {{Place::recoveredText(), {{0, 3}}}, {Place::reaction(0), {{0, 3}}}},
         {1, 0}},
        {"no usable term", {"", "\u200B"}, makeMessage("anything \u200B"), {}, {0, 0}},
        {"several terms merge in one place",
         {"ann", "annabel"},
         makeMessage("Annabel met ann"),
         {{Place::text(), {{0, 7}, {12, 15}}}},
         {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactionLocator::matches(c.terms, c.message), c.matches);
        EXPECT_EQ(RedactionLocator::hitCounts(c.terms, c.message), c.counts);
        // The call for a single term must give the same answer as a list holding just that term.
        if (c.terms.size() == 1) {
            EXPECT_EQ(RedactionLocator::matchesForTerm(c.terms[0], c.message), c.matches);
        }
    }
}

// A selection keeps its ranges and also remembers the words they cover, so that the words can be
// found again after the text changes. The digest records which text the offsets belong to.
TEST(RedactionLocatorTest, SelectionKeepsItsRangesAndTheWordsInside) {
    struct Case {
        std::string name;
        Message message;
        std::vector<Utf16Range> selection;
        std::vector<Utf16Range> ranges;
        std::vector<std::string> terms;
        std::string digest;
    };
    // The emoji takes two UTF-16 units, 15 to 17, so "cafe" lies at 18 to 22, which is also the
    // end of the text.
    const std::string text = "Bob met bob at 😀 cafe";
    // Negative offsets are raised to 0, while an end past the text is stored as given. Whether a
    // range gives a term depends on the range as it came in: -2 to 3 is stored as 0 to 3 but
    // doesn't yield "Bob". Terms are compared by exact spelling here, so "Bob" and "bob" both
    // stay, while a repeated selection adds its word once and keeps both ranges.
    const std::vector<Case> cases = {
        {"words cut exactly, equal texts once",
         makeMessage(text),
         {{0, 3}, {8, 11}, {0, 3}},
         {{0, 3}, {8, 11}, {0, 3}},
         {"Bob", "bob"},
         sha256Hex(text)},
        {"ranges outside the text or empty give no term but are kept",
         makeMessage(text),
         {{-2, 3}, {4, 4}, {19, 40}, {-5, -1}},
         {{0, 3}, {4, 4}, {19, 40}, {0, 0}},
         {},
         sha256Hex(text)},
        {"unusable selections give no term",
         makeMessage("a \u200B b"),
         {{1, 2}, {2, 3}, {0, 1}},
         {{1, 2}, {2, 3}, {0, 1}},
         {"a"},
         sha256Hex("a \u200B b")},
        {"UTF-16 offsets after an emoji",
         makeMessage(text),
         {{15, 17}, {18, 22}},
         {{15, 17}, {18, 22}},
         {"😀", "cafe"},
         sha256Hex(text)},
        {"recovered text when the text is empty",
         makeMessage("", "old words"),
         {{4, 9}},
         {{4, 9}},
         {"words"},
         sha256Hex("old words")},
        {"no text at all", makeMessage(""), {{0, 1}}, {{0, 1}}, {}, digestOfNothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings run over the same data to show that hiding attachments changes its own
        // flag and leaves ranges, terms and digest alone.
        for (bool hideAttachments : {false, true}) {
            Redaction made = Redaction::forSelection(c.message, c.selection, hideAttachments);
            EXPECT_EQ(made.messageID, "guid:G-1");
            EXPECT_EQ(made.ranges(), c.ranges);
            EXPECT_EQ(made.terms, c.terms);
            EXPECT_EQ(made.textSHA256, c.digest);
            EXPECT_TRUE(made.redactText);
            EXPECT_EQ(made.redactAttachments, hideAttachments);
            EXPECT_FALSE(made.wordsOnly);
        }
    }
}

// Words given directly are stored as typed, with their spaces and repeats; just those without
// usable characters are dropped. There are no ranges yet, as they are found when the redaction is
// applied. With an empty text the digest is taken from the recovered text.
TEST(RedactionLocatorTest, WordsOnlyRedactionKeepsUsableWordsAsGiven) {
    Message message = makeMessage("", "recovered");
    Redaction made = Redaction::forWords({" Bob ", "", "\u200B", "bob", " Bob "}, message, true);
    EXPECT_EQ(made.messageID, "guid:G-1");
    EXPECT_TRUE(made.ranges().empty());
    EXPECT_TRUE(made.redactText);
    EXPECT_TRUE(made.redactAttachments);
    EXPECT_EQ(made.terms, (std::vector<std::string>{" Bob ", "bob", " Bob "}));
    EXPECT_EQ(made.textSHA256, sha256Hex("recovered"));
    EXPECT_TRUE(made.wordsOnly);
}

// Builds a redaction as it would come from storage, in any combination of fields, including a
// missing digest that forSelection and forWords don't leave in the tests above.
Redaction stored(std::vector<Utf16Range> ranges, bool redactText, std::vector<std::string> terms,
                 std::optional<std::string> digest, bool wordsOnly = false) {
    Redaction redaction("guid:G-1", std::move(ranges), redactText, true);
    redaction.terms = std::move(terms);
    redaction.textSHA256 = std::move(digest);
    redaction.wordsOnly = wordsOnly;
    return redaction;
}

// Applying a redaction first decides whether its offsets still fit the current text. If they may
// not, the terms are searched again, and if that finds nothing, the whole text is hidden and the
// drop is reported.
TEST(RedactionLocatorTest, EffectiveRedactionFollowsTheCurrentText) {
    const std::string now = "Call Bob at noon";
    const std::string digest = sha256Hex(now);
    // Stands for the text as it was when the redaction was made, so a digest with this value means
    // the text has changed since.
    const std::string otherDigest = sha256Hex("Call Bob at 9");
    struct Case {
        std::string name;
        Redaction redaction;
        Redaction expected;
        bool dropped;
    };
    // Empty ranges with text hiding on mean the whole text. A words-only redaction without a hit
    // therefore turns text hiding off, or it would cover everything. With a matching digest even
    // 30 to 40 stays, although the text has 16 units. Without digest and terms the offsets are the
    // sole evidence: 16 to 16 still fits, 10 to 17 doesn't.
    const std::vector<Case> cases = {
        {"words only: ranges found again", stored({}, true, {"bob", "noon"}, otherDigest, true),
         stored({{5, 8}, {12, 16}}, true, {"bob", "noon"}, digest), false},
        {"words only: words gone, hides nothing", stored({}, true, {"alice"}, otherDigest, true),
         stored({}, false, {"alice"}, digest), false},
        {"words only without text hiding stays without",
         stored({}, false, {"bob"}, std::nullopt, true), stored({{5, 8}}, false, {"bob"}, digest),
         false},
        {"text not hidden: unchanged", stored({{0, 99}}, false, {"x"}, otherDigest),
         stored({{0, 99}}, false, {"x"}, otherDigest), false},
        {"whole text hidden: unchanged", stored({}, true, {"x"}, otherDigest),
         stored({}, true, {"x"}, otherDigest), false},
        {"same text: unchanged", stored({{0, 4}, {30, 40}}, true, {"zzz"}, digest),
         stored({{0, 4}, {30, 40}}, true, {"zzz"}, digest), false},
        {"changed text: ranges of the terms", stored({{0, 3}}, true, {"Bob"}, otherDigest),
         stored({{5, 8}}, true, {"Bob"}, digest), false},
        {"terms without digest are searched too", stored({{0, 3}}, true, {"noon"}, std::nullopt),
         stored({{12, 16}}, true, {"noon"}, digest), false},
        {"changed text without the terms: whole text, dropped",
         stored({{0, 3}}, true, {"alice"}, otherDigest), stored({}, true, {"alice"}, digest), true},
        {"no digest, no terms, ranges fit: unchanged",
         stored({{0, 4}, {16, 16}}, true, {}, std::nullopt),
         stored({{0, 4}, {16, 16}}, true, {}, std::nullopt), false},
        {"no digest, no terms, range past the text: whole text, dropped",
         stored({{0, 4}, {10, 17}}, true, {}, std::nullopt), stored({}, true, {}, digest), true},
        {"other digest, no terms: whole text, dropped", stored({{0, 4}}, true, {}, otherDigest),
         stored({}, true, {}, digest), true},
    };
    Message message = makeMessage(now);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case applies to the same message, and the comparison covers the digest too, which
        // is renewed when the text was searched again.
        auto [effective, dropped] = c.redaction.effective(message);
        EXPECT_EQ(effective, c.expected);
        EXPECT_EQ(dropped, c.dropped);
    }
}

// Follows one redaction from its making through an edit that keeps the words and one that loses
// them.
TEST(RedactionLocatorTest, SelectionSurvivesAnEditThatKeepsItsWords) {
    Message before = makeMessage("meet Ann at the café");
    Redaction made = Redaction::forSelection(before, {{5, 8}, {16, 20}}, false);
    // The rest of the test searches for these terms, so it stops here if they are wrong.
    ASSERT_EQ(made.terms, (std::vector<std::string>{"Ann", "café"}));

    // The text is the one the digest was taken from, so the redaction comes back as it was,
    // without a search.
    auto [unchanged, keptDropped] = made.effective(before);
    EXPECT_EQ(unchanged, made);
    EXPECT_FALSE(keptDropped);

    // The words return in capitals, the second with a separate accent. That accent is a unit of
    // its own and has to be hidden with its letter, so the range 23 to 28 is five units long where
    // "café" had four.
    Message edited = makeMessage("no, ANN and I skip the CAFE\u0301");
    auto [moved, movedDropped] = made.effective(edited);
    EXPECT_EQ(moved.ranges(), (std::vector<Utf16Range>{{4, 7}, {23, 28}}));
    EXPECT_EQ(moved.textSHA256, sha256Hex(edited.text));
    EXPECT_FALSE(movedDropped);

    // Neither word is left, so the redaction widens to the whole text and doesn't leave the
    // message readable.
    Message rewritten = makeMessage("see you later");
    auto [whole, wholeDropped] = made.effective(rewritten);
    EXPECT_TRUE(whole.ranges().empty());
    EXPECT_TRUE(whole.redactText);
    EXPECT_TRUE(wholeDropped);
}

} // namespace
} // namespace vellumark
