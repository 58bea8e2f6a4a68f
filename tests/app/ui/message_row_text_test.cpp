// A timeline row's spoken text names its sender and time; a message kept without its sender is
// named by its time alone.
#include <gtest/gtest.h>

#include "app/ui/message_list.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Opens a conversation holding one message, lets MessageListModel turn the open timeline into
// rows, and compares row 0's accessible text with the whole expected sentence. Each case has a
// fixture of its own, so nothing carries over from the case before.
TEST(TimelineRowText, AMessageIsReadBySenderAndTimeOrByTimeAlone) {
    struct Case {
        const char* name;
        std::string handle;
        std::optional<std::string> displayName;
        bool isFromMe;
        std::string spoken;
    };
    // The first and last cases both have an empty handle, so isFromMe alone decides between no
    // sender and "Me, ".
    const std::vector<Case> cases = {
        {"no sender", "", std::nullopt, false, "Mon 1 Jan 2001, 00:02:00 UTC: hello"},
        {"a handle", "+15551234567", std::nullopt, false,
         "+15551234567, Mon 1 Jan 2001, 00:02:00 UTC: hello"},
        {"a name", "+15551234567", "Anna", false,
         "Anna (+15551234567), Mon 1 Jan 2001, 00:02:00 UTC: hello"},
        {"the owner without a handle", "", std::nullopt, true,
         "Me, Mon 1 Jan 2001, 00:02:00 UTC: hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiFixture f;
        f.library->inner().setConversations({makeConversation("c", {"s"})});
        f.open("c", {messageFrom(c.handle, c.displayName, c.isFromMe)});
        MessageListModel rows(*f.model);
        rows.rebuild();
        // Row 0 is the message only while it is the sole row.
        ASSERT_EQ(rows.rowCount(), 1);
        EXPECT_EQ(rows.data(rows.index(0), Qt::AccessibleTextRole).toString().toStdString(),
                  c.spoken);
    }
}

} // namespace
} // namespace vellumark::Fixtures
