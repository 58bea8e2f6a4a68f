// The string tables: lookups by English text and the "%@" filling that never reads a stray "%"
// as a directive.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/string_table.h"

namespace vellumark {
namespace {

TEST(FillPlaceholders, FillsInOrderAndTakesEveryOtherPercentLiterally) {
    struct Case {
        std::string_view pattern;
        std::vector<std::string_view> arguments;
        std::string expected;
    };
    const Case cases[] = {
        {"%@ to %@", {"5 Mar 2024", "6 Mar 2024"}, "5 Mar 2024 to 6 Mar 2024"},
        {"100% sure", {"x"}, "100% sure"},
        {"%d %s %n %@", {"safe"}, "%d %s %n safe"},
        {"50%% of %@", {"it"}, "50% of it"},
        {"ends with %", {"x"}, "ends with %"},
        // An argument is inserted as it is and never read as a pattern itself.
        {"%@ and %@", {"%@%n%s", "b"}, "%@%n%s and b"},
        // Too few arguments: the placeholder stays; too many: the rest are ignored.
        {"%@, %@", {"one"}, "one, %@"},
        {"%@", {"one", "two"}, "one"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fillPlaceholders(c.pattern, c.arguments), c.expected) << c.pattern;
}

TEST(StringTables, MissingTableOrEntryGivesTheKeyAndInstalledEntriesTranslate) {
    EXPECT_EQ(StringTables::lookUp("Unknown table", "All dates"), "All dates");
    EXPECT_EQ(StringTables::text("Unknown table", "%@ to %@", {"a", "b"}), "a to b");

    StringTables::install(
        "TestTable", StringTable({{"All dates", "Alle Daten"}, {"%@ messages", "%@ Nachrichten"}}));
    EXPECT_EQ(StringTables::lookUp("TestTable", "All dates"), "Alle Daten");
    EXPECT_EQ(StringTables::lookUp("TestTable", "Not there"), "Not there");
    EXPECT_EQ(StringTables::text("TestTable", "%@ messages", {"3"}), "3 Nachrichten");
    // Without arguments nothing is formatted, so a percent sign in a fixed sentence stays.
    EXPECT_EQ(
        StringTables::text("TestTable", "100%% done", std::initializer_list<std::string_view>{}),
        "100%% done");

    StringTables::install("TestTable", StringTable());
    EXPECT_EQ(StringTables::lookUp("TestTable", "All dates"), "All dates");
}

} // namespace
} // namespace vellumark
