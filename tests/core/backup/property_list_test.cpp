// Property lists from a backup are measured before the parser sees them: nesting that would
// exhaust the parser's stack and references that would make it expand without end are refused.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/backup/backup_locator.h"
#include "core/backup/keyed_archive.h"
#include "core/backup/property_list.h"

#include "tests/core/backup/backup_test_helpers.h"
#include "tests/support/backup_builder.h"
#include "tests/support/plist_bytes.h"
#include "tests/support/scratch_dir.h"

namespace vellumark {
namespace {

using testing::Bytes;

using testing::plistbytes::array;
using testing::plistbytes::binaryList;
using testing::plistbytes::chain;
using testing::plistbytes::container;
using testing::plistbytes::nestedXML;
using testing::plistbytes::sharedValues;

TEST(PropertyList, RefusesListsTheParserCouldNotSurvive) {
    const std::size_t limit = PropertyList::maximumDepth;
    struct Case {
        const char* name;
        Bytes bytes;
        bool parsed;
        std::uint64_t nodeLimit = PropertyList::maximumNodes;
    };
    // The measuring itself is tested with the limits; these show that parsing applies them.
    const std::vector<Case> cases{
        {"binary nesting below the limit", chain(limit - 1, 1), true},
        {"binary nesting beyond the limit", chain(limit + 1, 1), false},
        {"references doubling at every level", chain(40, 2), false},
        {"shared values as writers share them", sharedValues(500), true},
        {"shared values beyond a node limit", sharedValues(500), false, 100},
        {"XML nesting below the limit", nestedXML(limit - 1), true},
        {"XML nesting beyond the limit", nestedXML(limit + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertyList::parse(c.bytes, c.nodeLimit).has_value(), c.parsed);
    }
    auto shared = PropertyList::parse(sharedValues(500));
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->root()["k499"].integer(), 42);
}

TEST(PropertyList, CraftedListsInABackupAreDamageNotACrash) {
    testing::ScratchDir scratch;
    // A nesting that overflows the parser's stack, and a file record that never stops expanding.
    testing::writeBytes(scratch / "deep" / "Info.plist", nestedXML(300'000));
    auto summary = BackupLocator::summary(scratch / "deep");
    ASSERT_FALSE(summary.has_value());
    EXPECT_EQ(BackupLocator::damageReason(summary.error()), "Info.plist is damaged");
    EXPECT_EQ(decodeMBFile(chain(40, 2)), std::nullopt);
}

} // namespace
} // namespace vellumark
