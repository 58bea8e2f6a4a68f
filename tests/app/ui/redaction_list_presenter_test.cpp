// The redaction list names each redacted message by its sender and date; a message kept without
// its sender is named by its date alone, on screen and in its Remove button's spoken name.
#include <gtest/gtest.h>

#include "app/ui/redaction_list_presenter.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

TEST(RedactionListPresenter, AMessageIsNamedByItsSenderAndDateOrByItsDateAlone) {
    struct Case {
        const char* name;
        std::string handle;
        std::optional<std::string> displayName;
        bool isFromMe;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"no sender", "", std::nullopt, false, "1 Jan 2001, 00:02 UTC"},
        {"a handle", "+15551234567", std::nullopt, false, "+15551234567, 1 Jan 2001, 00:02 UTC"},
        {"a name", "+15551234567", "Anna", false, "Anna, 1 Jan 2001, 00:02 UTC"},
        {"the owner without a handle", "", std::nullopt, true, "Me, 1 Jan 2001, 00:02 UTC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiFixture f;
        f.library->inner().setConversations({makeConversation("c", {"s"})});
        f.open("c", {messageFrom(c.handle, c.displayName, c.isFromMe)});
        ASSERT_EQ(f.model->messages().size(), 1u);
        const std::string key = f.model->messages()[0].evidenceID();
        f.model->redactText({f.model->messages()[0]});
        const auto row = RedactionListPresenter::messageRow(*f.model, key);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.description, "Whole text");
    }
}

} // namespace
} // namespace vellumark::Fixtures
