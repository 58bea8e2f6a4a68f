// The handle directory: one value per person, found under any way of writing the number, the
// value filed first winning.
#include <gtest/gtest.h>

#include "core/model/handle_map.h"

namespace vellumark {
namespace {

// An exact entry does not outrank an earlier one that matches. In the second row +447700900123 is
// filed itself, as Intl, but 07700900123 was filed before it and names the same person, so the
// answer is National. Two national numbers are joined only when they match without a calling code,
// which 2025550123 and 12025550123 do not.
TEST(HandleMap, LookupPrefersTheValueFiledFirst) {
    struct Filing {
        std::string handle;
        std::string name;
    };
    struct Lookup {
        std::string handle;
        std::optional<std::string> expected;
    };
    struct Case {
        std::string name;
        std::vector<Filing> filings;
        std::vector<Lookup> lookups;
    };
    std::vector<Case> cases{
        {"international then national: both filed, first wins for either",
         {{"+44 7700 900123", "Intl"}, {"07700 900123", "National"}},
         {{"+447700900123", "Intl"}, {"07700900123", "Intl"}, {"7700900123", "Intl"}}},
        {"national first wins even over a later exact entry",
         {{"07700900123", "National"}, {"+447700900123", "Intl"}},
         {{"+447700900123", "National"}, {"07700900123", "National"}}},
        {"same canonical handle twice keeps the first",
         {{"tel:+1 202 555 0123", "First"}, {"+12025550123", "Second"}},
         {{"+1 (202) 555-0123", "First"}}},
        {"empty handles are never filed",
         {{"", "Empty"}, {"   ", "Blank"}},
         {{"", std::nullopt}, {"   ", std::nullopt}}},
        {"e-mail addresses only under their own lower-cased form",
         {{"Jane@Example.com", "Jane"}},
         {{"mailto:jane@example.COM", "Jane"}, {"jane@example.org", std::nullopt}}},
        {"different international numbers never match",
         {{"+447700900123", "UK"}},
         {{"+4407700900123", std::nullopt}, {"+337700900123", std::nullopt}}},
        {"no calling code is guessed for two national numbers",
         {{"2025550123", "Short"}},
         {{"12025550123", std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandleMap<std::string> map;
        for (const Filing& filing : c.filings)
            map.insertName(filing.handle, filing.name);
        for (const Lookup& lookup : c.lookups) {
            SCOPED_TRACE(lookup.handle);
            EXPECT_EQ(map.lookupName(lookup.handle), lookup.expected);
        }
    }
}

// next() is the order number the following new entry would get. The two distinct handles take 0
// and 1; the repeated one and the empty one take none, so it stands at 2, and the repeat leaves
// order 0 in place.
TEST(HandleMap, KeepsEveryFilingWithItsOrder) {
    HandleMap<bool> map;
    map.insertFlag("+447700900123", true);
    map.insertFlag("07700900123", false);
    map.insertFlag("+447700900123", false);
    map.insertFlag("", true);
    EXPECT_EQ(map.next(), 2);
    ASSERT_EQ(map.exact().size(), 2u);
    EXPECT_EQ(map.exact().at("+447700900123").order, 0);
    EXPECT_EQ(map.exact().at("07700900123").order, 1);
    // This handle was filed with false, but the matching international one has order 0 and its
    // true wins.
    EXPECT_EQ(map.lookupFlag("07700900123"), true);
    EXPECT_EQ(map.lookupFlag("bob@example.com"), std::nullopt);
}

} // namespace
} // namespace vellumark
