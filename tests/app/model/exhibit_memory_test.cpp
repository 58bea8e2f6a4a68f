// The exhibit memory: labels, Bates numbers (prefixes ending in digits, 64-bit limits), case
// names, paper size and the picked keys of a request.
#include <limits>

#include <gtest/gtest.h>

#include "app/model/exhibit_memory.h"
#include "model_fixture.h"

namespace vellumark::Fixtures {
namespace {

using namespace ExhibitMemory;
// Checks how exhibit labels, Bates numbers and case names are suggested from what was used before.
// The label and number parsing is tested on plain strings, while the memory tests write to a
// MemorySettingsStore with the record and remember calls and read back through the matching
// lookups. Within such a test the order of calls matters, since each expectation builds on what
// the same store already holds. The constant is the ceiling at which number suggestions stop
// growing.
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

TEST(ExhibitMemoryTest, NextLabels) {
    // Trailing digits count up and lose their leading zeros, so 007 gives 8. One or two trailing
    // capitals count like spreadsheet columns: Z gives AA and AZ gives BA. Three letters, lower
    // case and plain words come back unchanged. In a label such as 3B only the letter moves, which
    // is why twenty digits before an A do no harm.
    const std::pair<std::string, std::string> cases[] = {
        {"Exhibit 9", "Exhibit 10"},
        {"Exhibit 007", "Exhibit 8"},
        {"Exhibit A", "Exhibit B"},
        {"Exhibit Z", "Exhibit AA"},
        {"Exhibit AZ", "Exhibit BA"},
        {"Exhibit ZZ", "Exhibit AAA"},
        {"Exhibit 3B", "Exhibit 3C"},
        {"Exhibit ABC", "Exhibit ABC"},
        {"Exhibit a", "Exhibit a"},
        {"Annex", "Annex"},
        {"Exhibit \u0663", "Exhibit \u0663"}, // Arabic-Indic digit: not read
        {"Exhibit 9223372036854775807", "Exhibit 9223372036854775807"}, // no successor
        {"Exhibit 99999999999999999999A", "Exhibit 99999999999999999999B"},
        {"Exhibit 99999999999999999999", "Exhibit 99999999999999999999"},
    };
    for (const auto& [label, next] : cases)
        EXPECT_EQ(nextExhibitLabel(label), next) << label;
    EXPECT_EQ(incrementCapitals(""), "A");
}

TEST(ExhibitMemoryTest, TrailingNumbers) {
    // The last number of a range is the one that counts, read without its zeros.
    EXPECT_EQ(trailingNumber("ABC000001 to ABC000010"), 10);
    EXPECT_EQ(trailingNumber("Exhibit"), std::nullopt);
    EXPECT_EQ(trailingNumber("12"), 12);
    EXPECT_EQ(trailingNumber(std::nullopt), std::nullopt);
    // Twenty digits do not fit in 64 bits, so the result is no number instead of a wrapped one.
    EXPECT_EQ(trailingNumber("X99999999999999999999"), std::nullopt);
}

TEST(ExhibitMemoryTest, BatesMemoryNeverGoesBackAndReadsTheNumberAfterThePrefix) {
    MemorySettingsStore settings;
    auto summary = [](std::optional<std::string> range, std::int64_t pages) {
        ExportSummary s;
        s.batesRange = std::move(range);
        s.pageCount = pages;
        return s;
    };
    EXPECT_EQ(nextBatesNumber(settings, "  "), 1);
    recordBatesAfterExport(settings, "ABC", 1, summary("ABC000001 to ABC000012", 12));
    // The prefix is trimmed before the lookup, but its case counts: "abc" below has its own
    // sequence and starts at 1.
    EXPECT_EQ(nextBatesNumber(settings, "ABC "), 13);
    EXPECT_EQ(nextBatesNumber(settings, "abc"), 1);
    // This range ends at 6 and would suggest 7, but 13 is already remembered and the higher number
    // wins.
    recordBatesAfterExport(settings, "ABC", 5, summary("ABC000005 to ABC000006", 2));
    EXPECT_EQ(nextBatesNumber(settings, "ABC"), 13);

    // With neither a range nor pages, the starting number itself counts as used, so 20 leads to
    // 21.
    recordBatesAfterExport(settings, "P", 20, summary(std::nullopt, 0));
    EXPECT_EQ(nextBatesNumber(settings, "P"), 21);

    // A prefix that ends in digits: 42 is the last number, not 1000042.
    recordBatesAfterExport(settings, "DOC1", 1, summary("DOC1000001 to DOC1000042", 42));
    EXPECT_EQ(nextBatesNumber(settings, "DOC1"), 43);

    // At the 64-bit limit the memory saturates instead of wrapping.
    recordBatesAfterExport(settings, "MAX", largest - 1, summary(std::nullopt, 10));
    EXPECT_EQ(nextBatesNumber(settings, "MAX"), largest);
    // Here the limit comes from the range text instead of from start plus pages, and it has no
    // successor either.
    recordBatesAfterExport(settings, "EDGE", 1,
                           summary("EDGE9223372036854775807 to EDGE9223372036854775807", 1));
    EXPECT_EQ(nextBatesNumber(settings, "EDGE"), largest);

    // A blank prefix stores nothing. The dictionary read below exists because the earlier exports
    // wrote to it.
    recordBatesAfterExport(settings, " ", 1, summary("1 to 5", 5));
    EXPECT_EQ(settings.dictionary("exhibit.batesNextByPrefix")->count(""), 0u);
}

TEST(ExhibitMemoryTest, LabelsAndCaseNamesAreRememberedTrimmed) {
    MemorySettingsStore settings;
    EXPECT_EQ(suggestedExhibitLabel(settings), "");
    rememberExhibitLabel(settings, " Exhibit 9\t");
    // A blank label is ignored, so "Exhibit 9" stays the one to count on from.
    rememberExhibitLabel(settings, "   ");
    EXPECT_EQ(suggestedExhibitLabel(settings), "Exhibit 10");

    rememberCaseName(settings, "  Doe v. Roe ", "conv");
    EXPECT_EQ(caseNameForConversation(settings, "conv"), "Doe v. Roe");
    // An empty name clears the entry of this conversation only; the last case name used stays for
    // others.
    rememberCaseName(settings, "", "conv");
    EXPECT_EQ(caseNameForConversation(settings, "conv"), "");
    EXPECT_EQ(settings.string("exhibit.lastCaseName"), "Doe v. Roe");
}

TEST(ExhibitMemoryTest, PaperRegionsAndPickedKeys) {
    for (std::string region : {"US", "PR", "CA"})
        EXPECT_TRUE(isUSLetterRegion(region));
    for (std::string region : {"GB", "", "DE"})
        EXPECT_FALSE(isUSLetterRegion(region));

    // With picking off, the given keys and the context of 5 are both dropped.
    auto keyed = messagesWithKeys(makeMessages(3), false, {"guid:g1"}, 5);
    EXPECT_TRUE(keyed.pickedKeys.empty());
    EXPECT_EQ(keyed.context, 0);
    // With picking on, a key that none of the messages carries is left out: three messages hold g1
    // but not g9.
    keyed = messagesWithKeys(makeMessages(3), true, {"guid:g1", "guid:g9"}, 5);
    EXPECT_EQ(keyed.pickedKeys, std::set<std::string>{"guid:g1"});
    EXPECT_EQ(keyed.context, 5);
}

} // namespace
} // namespace vellumark::Fixtures
