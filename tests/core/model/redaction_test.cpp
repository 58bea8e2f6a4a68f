// Redactions: clamping wherever ranges enter, which messages a redaction applies to, and the
// stored JSON form (round trip, defaults for keys older files lack, and unreadable records).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/model/exhibit_options.h"
#include "core/model/redaction.h"

namespace vellumark {
namespace {

using Json = nlohmann::json;
using Ranges = std::vector<Utf16Range>;

// Each case goes in by three ways: clampRanges itself, the constructor and setRanges. A clamp lost
// from one of them fails here even while the other two still hold.
TEST(Redaction, RangesAreClampedWheneverTheyEnter) {
    struct Case {
        std::string name;
        Ranges input;
        Ranges expected;
    };
    // Negative bounds become 0, and an upper bound below its lower is raised to it: {-5, -1} gives
    // {0, 0} and {4, 2} gives {4, 4}. Ranges that end up empty, repeats and the given order all
    // stay. No text length is known at this point, so {9, 100} passes unchanged.
    std::vector<Case> cases{
        {"valid ranges unchanged", {{0, 3}, {5, 5}, {9, 100}}, {{0, 3}, {5, 5}, {9, 100}}},
        {"negative lower", {{-3, 2}}, {{0, 2}}},
        {"wholly negative becomes empty and is kept", {{-5, -1}, {1, 2}}, {{0, 0}, {1, 2}}},
        {"inverted collapses to its lower", {{4, 2}}, {{4, 4}}},
        {"order and count kept", {{7, 8}, {-1, 3}, {7, 8}}, {{7, 8}, {0, 3}, {7, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clampRanges(c.input), c.expected);
        EXPECT_EQ(Redaction("guid:X", c.input, true, false).ranges(), c.expected);
        Redaction redaction("guid:X", {}, true, false);
        redaction.setRanges(c.input);
        EXPECT_EQ(redaction.ranges(), c.expected);
    }
}

TEST(Redaction, AppliesToTheMessagesIdentifiers) {
    Message merged({.id = "m2", .guid = "G2", .mergedIDs = std::vector<std::string>{"m2", "m1"}});
    struct Case {
        std::string messageID;
        bool expected;
    };
    // A key matches as "guid:" plus the message's guid, or as one of the merged ids written bare.
    // Case counts, so "guid:g2" fails; "id:m2" fails although m2 is among the ids, and an empty
    // key matches nothing.
    std::vector<Case> cases{{"guid:G2", true},  {"m2", true},     {"m1", true},
                            {"guid:g2", false}, {"id:m2", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.messageID);
        EXPECT_EQ(Redaction(c.messageID, {}, true, false).appliesTo(merged), c.expected);
    }

    // Ids are texts: a key written with a decomposed accent names the same message.
    Message accented({.id = "caf\u00E9", .guid = "Jos\u00E9"});
    // The message holds the single character U+00E9, the keys an e followed by U+0301. The two
    // plain "e" keys must still fail: forms of the same accent are equal, but a missing accent is
    // a different id.
    std::vector<Case> accentedCases{
        {"guid:Jose\u0301", true}, {"cafe\u0301", true}, {"guid:Jose", false}, {"cafe", false}};
    for (const Case& c : accentedCases) {
        SCOPED_TRACE(c.messageID);
        EXPECT_EQ(Redaction(c.messageID, {}, true, false).appliesTo(accented), c.expected);
    }
    // A redaction made from a message takes the guid key, one of the forms shown above to match
    // that same message.
    EXPECT_EQ(Redaction(merged, {}, true, false).messageID, "guid:G2");
}

TEST(Redaction, EqualityFollowsRangeOrder) {
    Redaction first("k", {{0, 1}, {2, 3}}, true, false);
    Redaction second("k", {{2, 3}, {0, 1}}, true, false);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, Redaction("k", {{0, 1}, {2, 3}}, true, false));
    // Only equal redactions have their hashes compared. Unequal ones may collide, so no check
    // demands that their hashes differ.
    EXPECT_EQ(std::hash<Redaction>{}(first),
              std::hash<Redaction>{}(Redaction("k", {{0, 1}, {2, 3}}, true, false)));
}

// Equality and hash have to treat the texts alike. If only equality knew the two spellings as one,
// equal redactions could land in different buckets of a hashed container and never be found.
TEST(Redaction, TextsCompareAndHashByCanonicalEquivalence) {
    Redaction precomposed("guid:Jos\u00E9", {{0, 4}}, true, false);
    precomposed.terms = {"caf\u00E9"};
    Redaction decomposed("guid:Jose\u0301", {{0, 4}}, true, false);
    decomposed.terms = {"cafe\u0301"};
    EXPECT_EQ(precomposed, decomposed);
    EXPECT_EQ(std::hash<Redaction>{}(precomposed), std::hash<Redaction>{}(decomposed));
    // The stored texts keep the bytes they were given.
    EXPECT_EQ(decomposed.storedForm()["messageID"], "guid:Jose\u0301");

    // The copy differs from its source by one accent in a term, so this inequality shows that
    // terms are compared and that accents still count.
    Redaction otherTerm = decomposed;
    otherTerm.terms = {"cafe"};
    EXPECT_NE(precomposed, otherTerm);

    ExhibitOptions options{.caseName = "Ma\u00F1ana", .preparedBy = "Ren\u00E9e"};
    ExhibitOptions decomposedOptions{.caseName = "Man\u0303ana", .preparedBy = "Rene\u0301e"};
    EXPECT_EQ(options, decomposedOptions);
    EXPECT_EQ(std::hash<ExhibitOptions>{}(options), std::hash<ExhibitOptions>{}(decomposedOptions));
    // The options were just found equal, so the inequality that follows can come from the
    // watermark alone.
    decomposedOptions.watermark = "";
    EXPECT_NE(options, decomposedOptions);
}

TEST(Redaction, StoredFormRoundTrips) {
    Redaction full("guid:ABC", {{0, 4}, {10, 12}}, true, true);
    full.terms = {"secret", "Anna"};
    full.textSHA256 = std::string(64, 'a');
    full.wordsOnly = true;

    // redactText is false here, while a missing key reads as true. A writer that skipped false
    // values would bring this record back changed.
    Redaction bare("id:7", {}, false, false);

    for (const Redaction& redaction : {full, bare}) {
        SCOPED_TRACE(redaction.messageID);
        Json stored = redaction.storedForm();
        // Through text too, as the redaction file holds it.
        auto read = Redaction::fromStoredForm(Json::parse(stored.dump()));
        // An assertion rather than an expectation, because the next check dereferences the result.
        ASSERT_TRUE(read.has_value()) << description(read.error());
        EXPECT_EQ(*read, redaction);
    }

    Json stored = full.storedForm();
    // Each range is stored as a two-element array, lower bound first, in the order the redaction
    // holds them.
    EXPECT_EQ(stored["ranges"], Json::parse("[[0,4],[10,12]]"));
    EXPECT_EQ(stored["textSHA256"], std::string(64, 'a'));
    Json bareStored = bare.storedForm();
    // An absent digest leaves its key out altogether, while the keys listed below are written even
    // when their value is empty or false.
    EXPECT_FALSE(bareStored.contains("textSHA256"));
    for (const char* key :
         {"messageID", "ranges", "redactText", "redactAttachments", "terms", "wordsOnly"})
        EXPECT_TRUE(bareStored.contains(key)) << key;
}

TEST(Redaction, MissingOrNullKeysTakeTheirDefaults) {
    // The first record lacks the optional keys and the second sets them to null; both must read
    // the same. The unknown futureKey is passed over rather than refused, so a record with extra
    // keys stays readable.
    for (const char* text : {R"({"messageID":"guid:Q"})",
                             R"({"messageID":"guid:Q","ranges":null,"redactText":null,
                                 "redactAttachments":null,"terms":null,"textSHA256":null,
                                 "wordsOnly":null,"futureKey":[1,2,3]})"}) {
        SCOPED_TRACE(text);
        auto read = Redaction::fromStoredForm(Json::parse(text));
        ASSERT_TRUE(read.has_value()) << description(read.error());
        EXPECT_EQ(read->messageID, "guid:Q");
        EXPECT_TRUE(read->ranges().empty());
        // The one flag whose default is true: a record that says nothing about it still redacts
        // the text.
        EXPECT_TRUE(read->redactText);
        EXPECT_FALSE(read->redactAttachments);
        EXPECT_TRUE(read->terms.empty());
        EXPECT_FALSE(read->textSHA256.has_value());
        EXPECT_FALSE(read->wordsOnly);
    }
}

TEST(Redaction, StoredRangesAreClampedOrRejected) {
    struct Case {
        std::string ranges;
        std::optional<Ranges> expected;
    };
    // Stored ranges are held to a stricter rule than ranges given in code: [4,2] is refused here,
    // where the constructor collapses it to {4, 4}. [-5,-1] is in order as written, so it is
    // clamped to an empty range instead. One inverted range refuses the whole record, even after a
    // good one.
    std::vector<Case> cases{
        {"[[-3,2]]", Ranges{{0, 2}}},
        {"[[-5,-1]]", Ranges{{0, 0}}},
        {"[[3,3],[1,9]]", Ranges{{3, 3}, {1, 9}}},
        {"[[4,2]]", std::nullopt},
        {"[[1,2],[4,2]]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ranges);
        auto read = Redaction::fromStoredForm(
            Json::parse(R"({"messageID":"k","ranges":)" + c.ranges + "}"));
        // Both sides must agree before either is opened, since the branch below dereferences the
        // result and the expected ranges together.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read)
            EXPECT_EQ(read->ranges(), *c.expected);
        else
            EXPECT_EQ(read.error().kind, RedactionDecodingError::Kind::invertedRange);
    }
}

TEST(Redaction, UnreadableRecordsNameTheirProblem) {
    using Kind = RedactionDecodingError::Kind;
    struct Case {
        std::string json;
        Kind kind;
        std::string key;
    };
    // A null messageID counts as missing, because that key has no default. Nulls are accepted for
    // whole optional keys but not inside terms. The flags take no 0 or 1 in place of a boolean,
    // and 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer.
    std::vector<Case> cases{
        {R"([1,2])", Kind::notAnObject, ""},
        {R"({})", Kind::missingKey, "messageID"},
        {R"({"messageID":null})", Kind::missingKey, "messageID"},
        {R"({"messageID":7})", Kind::wrongType, "messageID"},
        {R"({"messageID":"k","ranges":{}})", Kind::wrongType, "ranges"},
        {R"({"messageID":"k","ranges":[[1]]})", Kind::wrongType, "ranges"},
        {R"({"messageID":"k","ranges":[[1,2,3]]})", Kind::wrongType, "ranges"},
        {R"({"messageID":"k","ranges":[[1.5,2]]})", Kind::wrongType, "ranges"},
        {R"({"messageID":"k","ranges":[["1",2]]})", Kind::wrongType, "ranges"},
        {R"({"messageID":"k","ranges":[[0,18446744073709551615]]})", Kind::wrongType, "ranges"},
        {R"({"messageID":"k","redactText":"yes"})", Kind::wrongType, "redactText"},
        {R"({"messageID":"k","redactAttachments":1})", Kind::wrongType, "redactAttachments"},
        {R"({"messageID":"k","terms":"word"})", Kind::wrongType, "terms"},
        {R"({"messageID":"k","terms":["a",null]})", Kind::wrongType, "terms"},
        {R"({"messageID":"k","textSHA256":false})", Kind::wrongType, "textSHA256"},
        {R"({"messageID":"k","wordsOnly":0})", Kind::wrongType, "wordsOnly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto read = Redaction::fromStoredForm(Json::parse(c.json));
        ASSERT_FALSE(read.has_value());
        // The parentheses around the braced value keep the preprocessor from splitting the macro's
        // arguments at its comma.
        EXPECT_EQ(read.error(), (RedactionDecodingError{c.kind, c.key}));
        EXPECT_FALSE(description(read.error()).empty());
    }
}

} // namespace
} // namespace vellumark
