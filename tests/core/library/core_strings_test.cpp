// The core's sentences: looked up by their English text in the "Core" table, then filled.
#include <gtest/gtest.h>

#include "core/base/core_strings.h"
#include "core/base/string_table.h"
#include "core/library/library_error.h"

namespace vellumark {
namespace {

// Checks that a sentence is looked up by its English text and that its placeholders are then
// filled. A key without an entry serves as its own text, and library errors pass through the same
// lookup. The installed table is shared by the process, so the order of the steps matters.
TEST(CoreStringsTest, LookupAndFilling) {
    const std::string exportFailed = "The export could not be finished. %@";
    struct Case {
        std::string name;
        std::string key;
        std::vector<std::string> values;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no values leaves placeholders", exportFailed, {}, exportFailed},
        {"one value", exportFailed, {"Disk full."}, "The export could not be finished. Disk full."},
        {"a stray percent in a value",
         exportFailed,
         {"100% %@ %d"},
         "The export could not be finished. 100% %@ %d"},
        {"unknown key", "No such sentence %@", {"x"}, "No such sentence x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoreStrings::text(c.key, c.values), c.expected) << c.name;

    StringTables::install(CoreStrings::tableName,
                          StringTable({{exportFailed, "Export nicht abgeschlossen. %@"}}));
    EXPECT_EQ(CoreStrings::text(exportFailed, {"Grund"}), "Export nicht abgeschlossen. Grund");
    EXPECT_EQ(CoreStrings::text("Missing entry"), "Missing entry");
    // The library's sentences go through the same table; an import reason is never looked up.
    EXPECT_EQ(description(LibraryError::exportFailed("Grund")),
              "Export nicht abgeschlossen. Grund");
    // The reason equals a key of the installed table, so a lookup would return the German sentence
    // here.
    EXPECT_EQ(description(LibraryError::whatsAppImport(exportFailed, std::nullopt)), exportFailed);
    // An empty table takes the German one's place, so that later tests see English again.
    StringTables::install(CoreStrings::tableName, StringTable());
    EXPECT_EQ(CoreStrings::text(exportFailed, {"R"}), "The export could not be finished. R");
}

} // namespace
} // namespace vellumark
