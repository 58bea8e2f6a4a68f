// The edit history of a message is a property list from the database: a crafted one is refused
// or read, and never brings the process down.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/messages/messages_database.h"

#include "tests/support/plist_bytes.h"

namespace vellumark {
namespace {

using namespace Fixtures::PlistBytes;

// {"ec": {<part key>: [{"t": "old"}]}}, written object by object.
Bytes summaryInfoWithPartKey(const Bytes& partKey) {
    return binaryList({
        container(0xD, 1, {1, 2}), // 0: the root
        asciiString("ec"),         // 1
        container(0xD, 1, {3, 4}), // 2: the parts
        partKey,                   // 3
        array({5}),                // 4: the part's versions
        container(0xD, 1, {6, 7}), // 5: one version
        asciiString("t"),          // 6
        asciiString("old"),        // 7
    });
}

TEST(EditHistoryPropertyList, PartKeysThatTheParserWouldAbortOnAreRefused) {
    struct Case {
        const char* name;
        Bytes partKey;
        std::vector<MessageVersion> expected;
    };
    const std::vector<Case> cases{
        {"an ASCII key", asciiString("0"), {{std::nullopt, "old"}}},
        {"a UTF-16 key", utf16String({0x661}), {{std::nullopt, "old"}}},
        {"a UTF-16 key holding U+0000", utf16String({'0', 0}), {}},
        {"a UTF-16 key of U+0000 alone", utf16String({0}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            MessagesDatabase::editHistoryFromSummaryInfo(summaryInfoWithPartKey(c.partKey), "new"),
            c.expected);
    }
}

} // namespace
} // namespace vellumark
