// Message identity: the evidence key, merged ids, identifiers and earlier texts.
#include <gtest/gtest.h>

#include "core/model/message.h"

namespace vellumark {
namespace {

TEST(Message, EvidenceIDFollowsTheGUIDElseTheID) {
    struct Case {
        std::optional<std::string> guid;
        std::string expected;
    };
    std::vector<Case> cases{
        {std::nullopt, "id:42"},
        {"", "id:42"},
        {"ABC", "guid:ABC"},
        {"  ", "guid:  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Message message({.id = "42", .guid = c.guid});
        EXPECT_EQ(message.evidenceID, c.expected);
        EXPECT_EQ(Message::makeEvidenceID(c.guid, "42"), c.expected);
        EXPECT_EQ(message.mergedIDs, std::vector<std::string>{"42"});
    }
}

} // namespace
} // namespace vellumark
