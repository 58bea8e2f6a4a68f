// Tests of the redaction matcher: its terms, folding with offsets kept, and the ranges it finds,
// the same on every thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/grapheme_ranges.h"
#include "core/model/redaction_matcher.h"

namespace vellumark {
namespace {

using Units = std::vector<std::uint32_t>;

// The exact wording of the three refusals, shared by the tests for term lists and for single
// terms. Changing a message in the matcher means changing it here.
const std::string emptySentence = "the word is empty";
const std::string invisibleSentence =
    "the word has only invisible characters (such as zero-width spaces or direction marks)";
const std::string marksSentence =
    "the word has only accents or combining marks, which matching ignores";

// Follows a list of raw words into accepted terms, refused words with their reasons, and one
// folded key for each accepted term.
TEST(RedactionMatcherTest, BuildsTermsFromTheGivenList) {
    struct Case {
        std::string name;
        std::vector<std::string> input;
        std::vector<std::string> terms;
        std::vector<RedactionMatcher::Rejected> rejected;
    };
    // Words with the same folded key are one term, and the first spelling stays for display. Terms
    // are ordered by the number of folded units: "é" takes two bytes but folds to one unit, so
    // "ab" goes before it. Refused words are reported untrimmed, as the caller wrote them.
    // Cleaning trims first and removes invisible characters afterwards, which is why two
    // zero-width spaces around a blank are refused as invisible and not as empty.
    const std::vector<Case> cases = {
        {"same key kept once, first spelling wins", {"Café", "cafe", " CAFE "}, {"Café"}, {}},
        {"rejections keep the caller's text and order",
         {"", "   ", "\u200B", "\u0301", "ok"},
         {"ok"},
         {{"", emptySentence},
          {"   ", emptySentence},
          {"\u200B", invisibleSentence},
          {"\u0301", marksSentence}}},
        {"longest key first", {"ann", "annabel"}, {"annabel", "ann"}, {}},
        {"equal key lengths keep their order",
         {"abc", "xyz", "longer", "def"},
         {"longer", "abc", "xyz", "def"},
         {}},
        {"key length counts folded units, not bytes", {"é", "ab"}, {"ab", "é"}, {}},
        {"invisible scalars removed, then trimmed",
         {"\u200B caf\u200De \u200E", "\u00A0x\u3000"},
         {"cafe", "x"},
         {}},
        {"trimming comes before removing invisible scalars",
         {"\u200B \u200B", "\n\t"},
         {},
         {{"\u200B \u200B", invisibleSentence}, {"\n\t", emptySentence}}},
        {"marks around a space fold to whitespace only",
         {"\u0301 \u0301", "\u0301a"},
         {"\u0301a"},
         {{"\u0301 \u0301", marksSentence}}},
        {"full-width spelling shares the key", {"ＡＢＣ", "abc"}, {"ＡＢＣ"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RedactionMatcher matcher(c.input);
        EXPECT_EQ(matcher.terms(), c.terms);
        EXPECT_EQ(matcher.rejected(), c.rejected);
        // The loop below indexes both lists together, so it must not start when their sizes
        // differ.
        ASSERT_EQ(matcher.keys().size(), matcher.terms().size());
        // Sorting has to move terms and keys together. Folding each term again shows that the
        // pairs still belong to each other.
        for (std::size_t i = 0; i < matcher.terms().size(); ++i)
            EXPECT_EQ(matcher.keys()[i], RedactionMatcher::fold(matcher.terms()[i]).units);
    }
}

// Lists long enough to take the other way of finding repeats give the same answer.
TEST(RedactionMatcherTest, LongListsDropRepeatsAlike) {
    // Each distinct word goes in twice, so the lists hold 10 and 80 entries.
    for (std::size_t distinct : {5u, 40u}) {
        SCOPED_TRACE(distinct);
        std::vector<std::string> input;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < distinct; ++i) {
            // Each word is one unit longer than the one before, so no two keys tie in length.
            std::string word = "word" + std::string(i + 1, 'x');
            // Longer terms go first in the matcher, so putting each new, longer word at the front
            // gives the expected order.
            expected.insert(expected.begin(), word);
            input.push_back(word);
            // Differs in case and by a leading space but has the same key. It comes second, so it
            // is the one dropped.
            input.push_back(" WORD" + std::string(i + 1, 'X'));
        }
        RedactionMatcher matcher(input);
        EXPECT_EQ(matcher.terms(), expected);
        EXPECT_TRUE(matcher.rejected().empty());
    }
}

// Three calls judge the same word and must not disagree: the reason is absent exactly when
// validation succeeds, and the accepted term is the cleaned one.
TEST(RedactionMatcherTest, ValidationAndRejectionReasonAgree) {
    struct Case {
        std::string term;
        std::optional<std::string> reason;
        std::string cleaned;
    };
    // A word made of marks alone is refused even though its cleaned form isn't empty, because
    // nothing of it is left after folding. Punctuation and the control character 0x1F are
    // accepted, since they are neither trimmed nor ignored.
    const std::vector<Case> cases = {
        {"", emptySentence, ""},
        {" \n\t\u2028", emptySentence, ""},
        {"\u200B\u2060\uFEFF", invisibleSentence, ""},
        {"\u061C", invisibleSentence, ""},
        {"\u0301\u0308", marksSentence, "\u0301\u0308"},
        {" Résumé\u200B ", std::nullopt, "Résumé"},
        {"a b", std::nullopt, "a b"},
        {"\v\f \r", emptySentence, ""},
        {"\t x \r\n", std::nullopt, "x"},
        {"\x1F", std::nullopt, "\x1F"},
        {"...", std::nullopt, "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        EXPECT_EQ(RedactionMatcher::rejectionReason(c.term), c.reason);
        EXPECT_EQ(RedactionMatcher::cleanedTerm(c.term), c.cleaned);
        // On success this holds the cleaned term, on failure an error whose description is the
        // same sentence that rejectionReason gives.
        auto valid = RedactionMatcher::validate(c.term);
        EXPECT_EQ(valid.has_value(), !c.reason.has_value());
        if (valid) {
            EXPECT_EQ(valid->term, c.cleaned);
        } else {
            EXPECT_EQ(description(valid.error()), *c.reason);
        }
    }
}

// Separates characters dropped as invisible from those that merely look empty. The no-break space
// counts as whitespace and isn't in this set, and neither is the combining acute: folding drops it
// as a mark, which leads to a different refusal.
TEST(RedactionMatcherTest, IgnorableScalars) {
    struct Case {
        char32_t scalar;
        bool ignorable;
    };
    const std::vector<Case> cases = {
        {U'a', false},  {U' ', false},   {0x7F, false},   {0xA0, false},
        {0xAD, true},   {0x034F, true},  {0x061C, true},  {0x200B, true},
        {0x200D, true}, {0x200E, true},  {0x2066, true},  {0xFE0F, true},
        {0xFEFF, true}, {0xE0041, true}, {0x0301, false}, {0x00E9, false},
    };
    for (const Case& c : cases) {
        // The cast makes the trace print a number, as a char32_t has no usable stream output.
        SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(RedactionMatcher::isIgnorableScalar(c.scalar), c.ignorable);
    }
}

// Folding one character can give no unit, one unit or several, so a caller can't assume that text
// and folded units have the same length.
TEST(RedactionMatcherTest, FoldsOneScalar) {
    struct Case {
        char32_t scalar;
        Units units;
    };
    // An empty result means the character vanishes from matching, as accents and zero-width
    // characters do. The Hangul syllable splits into three units, which lets a term of the first
    // two match inside it.
    const std::vector<Case> cases = {
        {U'A', {'a'}},
        {U'%', {'%'}},
        {0x00C9, {'e'}},                    // É
        {0xFF21, {'a'}},                    // full-width A
        {0xFF76, {0x30AB}},                 // half-width katakana ka
        {0xFF9E, {}},                       // half-width voiced mark is a diacritic
        {0xFFA1, {0x3131}},                 // half-width Hangul kiyeok, not a conjoining jamo
        {0xFFE3, {0x00AF}},                 // full-width macron, not a space
        {0x3000, {' '}},                    // ideographic space
        {0x0301, {}},                       // lone combining acute
        {0x200B, {}},                       // zero-width space
        {0x00DF, {'s', 's'}},               // sharp s
        {0xFB01, {'f', 'i'}},               // fi ligature
        {0x0130, {'i'}},                    // I with dot above
        {0x03A3, {0x03C3}},                 // capital sigma
        {0x03C2, {0x03C3}},                 // final sigma
        {0x1F600, {0x1F600}},               // emoji stays itself
        {0x0915, {0x0915}},                 // Devanagari ka
        {0x0941, {0x0941}},                 // a vowel sign is not a diacritic
        {0xD55C, {0x1112, 0x1161, 0x11AB}}, // Hangul syllable decomposes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<std::uint32_t>(c.scalar));
        EXPECT_EQ(RedactionMatcher::foldScalar(c.scalar), c.units);
    }
}

// For each folded unit the result keeps where its source character starts and ends in the original
// UTF-16 text. These two lists are as long as the units and are what turns a hit in folded text
// back into a range.
TEST(RedactionMatcherTest, FoldKeepsOffsetsOfTheUnfoldedText) {
    struct Case {
        std::string name;
        std::string text;
        RedactionMatcher::FoldedText folded;
    };
    // Dropped characters leave a gap in the offsets: in the case with the zero-width space, "b"
    // starts at 2, so a hit on "ab" runs from 0 to 3 and covers the hidden character. Both units
    // from a sharp s share the range 0 to 1. An invalid byte becomes one replacement unit, which
    // keeps the offsets after it in step.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"ASCII keeps spaces and punctuation",
         "A b!",
         {{'a', ' ', 'b', '!'}, {0, 1, 2, 3}, {1, 2, 3, 4}}},
        {"accented capital", "Éa", {{'e', 'a'}, {0, 1}, {1, 2}}},
        {"emoji counts two", "😀x", {{0x1F600, 'x'}, {0, 2}, {2, 3}}},
        {"zero-width space gives nothing", "a\u200Bb", {{'a', 'b'}, {0, 2}, {1, 3}}},
        {"combining mark gives nothing", "e\u0301!", {{'e', '!'}, {0, 2}, {1, 3}}},
        {"expansion shares offsets", "ßx", {{'s', 's', 'x'}, {0, 0, 1}, {1, 1, 2}}},
        {"invalid byte counts as one unit", "a\xFFz", {{'a', 0xFFFD, 'z'}, {0, 1, 2}, {1, 2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactionMatcher::fold(c.text), c.folded);
    }
}

// Works on bare numbers to test the search apart from folding. After a hit the search goes on
// behind it, so hits for one key don't overlap.
TEST(RedactionMatcherTest, FindAllGivesNonOverlappingStartsLeftToRight) {
    struct Case {
        std::string name;
        Units key;
        Units units;
        std::vector<std::size_t> starts;
    };
    // Four equal units hold the pair at 0 and 2, not at 1. In "prefix function recovers", the
    // third 1 breaks the attempt at position 0, but the last two 1s already begin the next one,
    // and the hit at 1 must not be missed. An empty key finds nothing instead of matching at each
    // position.
    const std::vector<Case> cases = {
        {"restart after a match", {1, 1}, {1, 1, 1, 1}, {0, 2}},
        {"odd run leaves the tail", {1, 1}, {1, 1, 1}, {0}},
        {"overlap is skipped", {1, 2, 1}, {1, 2, 1, 2, 1}, {0}},
        {"prefix function recovers", {1, 1, 2}, {1, 1, 1, 2}, {1}},
        {"several apart", {3}, {3, 0, 3, 0, 3}, {0, 2, 4}},
        {"empty key", {}, {1, 2}, {}},
        {"key longer than text", {1, 2, 3}, {1, 2}, {}},
        {"no match", {4}, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedactionMatcher::findAll(c.key, c.units), c.starts);
    }
}

struct RangesCase {
    std::string name;
    std::vector<std::string> terms;
    std::string text;
    // Start and length, not start and end: "cat" in "concatenate" is {3, 3}, which as a half-open
    // range is 3 to 6.
    std::vector<Utf16Span> ranges;
};

// Covers the whole way from raw terms to ranges: folding, searching for each key, mapping back to
// UTF-16 offsets, widening to whole visible characters and merging.
TEST(RedactionMatcherTest, RangesOfOccurrences) {
    // Ranges that overlap or touch become one: "abc" and "def" in "xabcdefx" give 1 to 4 and 4 to
    // 7, so the result is {1, 6}. A hit on part of a visible character grows to all of it. The man
    // in the family emoji takes two units, but the range covers the joined sequence of eight, and
    // a skin tone pulls in the emoji before it. A combining accent after the last letter is
    // covered the same way, so no stray mark remains.
    const std::vector<RangesCase> cases = {
        {"inside a longer word", {"cat"}, "concatenate", {{3, 3}}},
        {"accents and case ignored", {"resume"}, "Résumé or RESUME", {{0, 6}, {10, 6}}},
        {"accented term matches plain text", {"résumé"}, "my resume", {{3, 6}}},
        {"overlapping terms become one range", {"ann", "annabel"}, "Annabel", {{0, 7}}},
        {"terms touching are merged", {"abc", "def"}, "xabcdefx", {{1, 6}}},
        {"non-overlapping per term", {"aa"}, "aaa", {{0, 2}}},
        {"back-to-back occurrences merge", {"aa"}, "aaaa", {{0, 4}}},
        {"emoji before counts two units", {"bob"}, "😀 Bob", {{3, 3}}},
        {"combining accent joins the match", {"cafe"}, "cafe\u0301 time", {{0, 5}}},
        {"full-width text", {"abc"}, "xＡＢＣy", {{1, 3}}},
        {"full-width term", {"ＡＢＣ"}, "abc", {{0, 3}}},
        {"half-width katakana", {"カ"}, "ｶ", {{0, 1}}},
        {"half-width katakana with voiced mark", {"ガス"}, "ｶﾞｽ", {{0, 3}}},
        {"half-width Hangul letter", {"ㄱㄴ"}, "xﾡﾤ", {{1, 2}}},
        {"full-width macron", {"¯"}, "a￣b", {{1, 1}}},
        {"zero-width space inside the text", {"password"}, "pass\u200Bword!", {{0, 9}}},
        {"sharp s against double s", {"strasse"}, "Straße", {{0, 6}}},
        {"double s against sharp s", {"straße"}, "STRASSE", {{0, 7}}},
        {"half an expansion widens to the character", {"s"}, "ß", {{0, 1}}},
        {"surrogate pairs in the term", {"𝐀𝐁"}, "x𝐀𝐁y", {{1, 4}}},
        {"emoji inside a joined sequence widens to the cluster",
         {"👨"},
         "hi 👨\u200D👩\u200D👧!",
         {{3, 8}}},
        {"match before a flag's second half", {"x"}, "x\U0001F1EB\U0001F1F7", {{0, 1}}},
        {"Arabic without its vowel marks", {"مرحبا"}, "مَرْحَبًا", {{0, 9}}},
        {"Greek final sigma", {"ΟΔΥΣΣΕΥΣ"}, "Ὀδυσσεύς", {{0, 8}}},
        {"match at the very end", {"end"}, "the end", {{4, 3}}},
        {"a skin tone alone widens back to its emoji",
         {"\U0001F3FD"},
         "ok \U0001F44D\U0001F3FD",
         {{3, 4}}},
        {"empty text", {"a"}, "", {}},
        {"no terms", {}, "anything", {}},
        {"only rejected terms", {"", "\u200B"}, "a\u200Bb", {}},
        {"nothing found", {"zebra"}, "no such word", {}},
        {"text of invisible scalars only", {"a"}, "\u200B\u200C", {}},
    };
    for (const RangesCase& c : cases) {
        SCOPED_TRACE(c.name);
        RedactionMatcher matcher(c.terms);
        EXPECT_EQ(matcher.ranges(c.text), c.ranges);
        // The yes-or-no question has its own call and must agree with whether there are any
        // ranges.
        EXPECT_EQ(matcher.containsMatch(c.text), !c.ranges.empty());
        // The static call takes the raw terms and answers in start and end, so the expected spans
        // are converted before comparing.
        std::vector<Utf16Range> halfOpen;
        for (Utf16Span span : c.ranges)
            halfOpen.push_back(toRange(span));
        EXPECT_EQ(RedactionMatcher::rangesForTerms(c.terms, c.text), halfOpen);
    }
}

// The ranges from the matcher's own search equal those built from findAll key by key, including
// keys that make a naive search fail late over and over.
TEST(RedactionMatcherTest, RangesAgreeWithFindAllOnGeneratedTexts) {
    // The pieces mix characters that fold away, expand, take two units or join with their
    // neighbours. Since they are strung together at random, new clusters can also form across the
    // seams.
    const std::vector<std::string> pieces = {
        "a",           "A",      "b",        "é",
        "É",           "\u200B", "😀",        "ß",
        "s",           " ",      "e\u0301",  "ＡＡ",
        "\r\n",        "\r",     "👨\u200D👩", "\U0001F1EB\U0001F1F7",
        "👍\U0001F3FD", "한",     "क्ष",       "\xFF"};
    // The long runs ending in "b" match almost completely on texts full of "a" and fail at the
    // last unit, and terms such as "aaaaaaab" and "aaaaaaaa" share long beginnings. The last list
    // holds parts of larger characters, such as half a flag or a lone skin tone, so their hits
    // depend on widening.
    const std::vector<std::vector<std::string>> termLists = {
        {"aa", "ab", "ba"},
        {"aaaaaaaaaaaaaaab", "a"},
        {"ss", "é", "😀a"},
        {"aaaaaaab", "aaaaaaaa", "aaaa b"},
        {"👨", "\U0001F1EB", "\U0001F3FD", "하", "क", "a\rb"},
    };
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261216);
    for (const auto& terms : termLists) {
        RedactionMatcher matcher(terms);
        // The round number picks the kind of text. One in three is mostly "a", one in three uses
        // just the first ten pieces, and the rest draw on the full list. Half of all rounds then
        // replace that text with an ASCII one.
        for (int round = 0; round < 60; ++round) {
            std::string text;
            // May be 0, so empty texts can turn up as well.
            std::size_t count = random() % 300;
            bool repetitive = round % 3 == 0;
            // The first ten pieces break into characters at every scalar.
            std::size_t choices = round % 3 == 2 ? 10 : pieces.size();
            // In repetitive rounds about one piece in forty is drawn from the list, which
            // interrupts the runs of "a" at irregular places.
            for (std::size_t i = 0; i < count; ++i)
                text += repetitive && random() % 40 != 0 ? "a" : pieces[random() % choices];
            // Some texts are ASCII only, which takes another path.
            if (round % 4 == 1)
                text = std::string(count, 'a') + "b";
            // Carriage returns alone and before a line feed are included because even in ASCII
            // those two form one visible character.
            if (round % 4 == 3) {
                const char* ascii[] = {"a", "b", "\r\n", "\r", " ", "A"};
                text.clear();
                for (std::size_t i = 0; i < count; ++i)
                    text += ascii[random() % 6];
            }

            // The expected ranges are built here in the plainest way, one key after another, and
            // serve as the measure for the matcher's own search.
            RedactionMatcher::FoldedText folded = RedactionMatcher::fold(text);
            std::vector<Utf16Span> expected;
            for (const Units& key : matcher.keys()) {
                // A hit runs from the start of its first unit to the end of its last. For "ßx" and
                // the key "sx" the hit begins at unit 1, which starts at 0, and unit 2 ends at 2,
                // giving {0, 2}. Keys of accepted terms aren't empty, so the index of the last
                // unit can't wrap below zero.
                for (std::size_t start : RedactionMatcher::findAll(key, folded.units))
                    expected.push_back({folded.starts[start], folded.ends[start + key.size() - 1] -
                                                                  folded.starts[start]});
            }
            SCOPED_TRACE(text);
            // The expected spans are grouped by key, so they may be out of order and overlap.
            // Widening has to bring them into the matcher's form, sorted and merged.
            EXPECT_EQ(matcher.ranges(text), GraphemeRanges::widen(expected, text));
            EXPECT_EQ(matcher.containsMatch(text), !expected.empty());
        }
    }
}

// Two matchers are equal when their terms, refused words and order agree. Finding the same ranges
// isn't enough.
TEST(RedactionMatcherTest, EqualityAndHashCoverTermsRejectionsAndKeys) {
    RedactionMatcher a({"Bob", "", "alice"});
    RedactionMatcher b({"Bob", "", "alice"});
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<RedactionMatcher>{}(a), std::hash<RedactionMatcher>{}(b));
    // The terms are the same here, but one list also had a refused empty word, and that makes the
    // matchers differ.
    EXPECT_NE(a, RedactionMatcher({"Bob", "alice"}));
    // "Bob" and "bob" have the same key and would match the same places, yet the kept spelling
    // differs.
    EXPECT_NE(a, RedactionMatcher({"bob", "", "alice"}));
    // Keys of equal length keep their input order, so swapping the words gives a different
    // matcher.
    EXPECT_NE(RedactionMatcher({"abc", "xyz"}), RedactionMatcher({"xyz", "abc"}));
    EXPECT_EQ(RedactionMatcher(), RedactionMatcher(std::vector<std::string>{}));

    // Texts compare by canonical equivalence: an accent typed as one scalar or as a base letter
    // and a combining mark is the same term, and marks in either canonical order are the same
    // refused term.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> equivalent = {
        {{"caf\u00E9"}, {"cafe\u0301"}},
        {{"\u0301\u0323", "x"}, {"\u0323\u0301", "x"}},
    };
    for (const auto& [left, right] : equivalent) {
        SCOPED_TRACE(left.front());
        RedactionMatcher l(left);
        RedactionMatcher r(right);
        EXPECT_EQ(l, r);
        // Equal values must hash alike, or hashed containers would fail to find them. The hash
        // therefore can't be taken from the raw bytes, which differ between the two spellings.
        EXPECT_EQ(std::hash<RedactionMatcher>{}(l), std::hash<RedactionMatcher>{}(r));
    }
    // Both fold to the same key, but the terms aren't canonically equivalent, so the accent still
    // counts for equality.
    EXPECT_NE(RedactionMatcher({"caf\u00E9"}), RedactionMatcher({"cafe"}));
}

// One matcher is used by four threads at once without a lock, so searching must not leave anything
// in it that another search could pick up.
TEST(RedactionMatcherTest, SharedMatcherGivesTheSameRangesOnEveryThread) {
    RedactionMatcher matcher({"café", "bob"});
    const std::string text = "Bob went to the CAFÉ, then to another cafe\u0301 with bob.";
    const std::vector<Utf16Span> expected = matcher.ranges(text);
    // Two spellings of each word give four separate hits. A wrong result here would otherwise
    // become the measure for all threads.
    ASSERT_EQ(expected.size(), 4u);
    // Sized before any thread starts, and each thread writes to its own element, so the vector
    // isn't moved and no two threads share a slot.
    std::vector<std::vector<Utf16Span>> results(4);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // Switching between two texts makes it likely that threads search different ones at
            // the same moment, which would reveal working data shared through the matcher.
            for (int round = 0; round < 50; ++round)
                results[i] = matcher.ranges(round % 2 ? text : "other bob text");
            // The last result has to come from the text that the expected ranges belong to.
            results[i] = matcher.ranges(text);
        });
    // Destroying a jthread joins it. This has to happen before the results are read, or the
    // threads might still be writing them.
    threads.clear();
    for (const auto& result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace vellumark
