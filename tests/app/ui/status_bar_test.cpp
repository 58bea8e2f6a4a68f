// The timeline's status bar writes its counts as the reader's locale does, the redaction count
// grouped like the message count beside it.
#include <gtest/gtest.h>

#include "app/ui/timeline_presenter.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

TEST(StatusBar, TheRedactionCountIsGroupedLikeTheMessageCount) {
    UiFixture f;
    f.library->inner().setConversations({makeConversation("c", {"s"})});
    // Every message text holds the word "message", so redacting it everywhere hits all of them.
    f.open("c", makeMessages(1200));
    f.model->redactWordEverywhere("message");
    f.settle();
    ASSERT_EQ(f.model->effectiveRedactions().size(), 1200u);
    const auto status = TimelinePresenter::statusBar(*f.model);
    EXPECT_EQ(status.count, "1,200 messages");
    EXPECT_EQ(status.redactions, "\u00b7 1,200 redacted");
    EXPECT_EQ(status.redactionsAccessibility, "1,200 redacted");
}

} // namespace
} // namespace vellumark::Fixtures
