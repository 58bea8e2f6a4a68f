// The title bar's text: the conversation's name, then its dates, in that order whatever the
// script of the name and whatever base direction the window manager lays the title out in.
#include <gtest/gtest.h>

#include "app/model/text_helpers.h"
#include "app/ui/main_window.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/ui_support.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

TEST(WindowTitle, StartsLeftToRightSoTheNameComesBeforeTheDates) {
    const std::string hebrew = "\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF";
    const std::string arabic = "\u0645\u062D\u0645\u062F \u0639\u0644\u064A";
    const struct {
        const char* name;
        std::string title;
        bool useDateRange;
    } cases[] = {
        {"a Hebrew name, all dates", hebrew, false},
        {"a Hebrew name with a date range", hebrew, true},
        {"an Arabic name with a date range", arabic, true},
        {"a Latin name", "Robin Ellis", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UiFixture f;
        auto chat = makeConversation("c", {"s"});
        chat.conversation.title = c.title;
        f.library->inner().setConversations({chat});
        EXPECT_EQ(TimelinePresenter::windowTitle(*f.model), "Vellumark");
        f.open("c", makeMessages(2));
        f.model->setUseDateRange(c.useDateRange);
        const std::string dates =
            c.useDateRange ? f.model->dateRangeText().value_or("(no range text)") : "All dates";
        const std::string expected = "\u200E" + isolated(c.title) + " \u2014 " + dates;
        EXPECT_EQ(TimelinePresenter::windowTitle(*f.model), expected);
        MainWindow window(*f.model);
        EXPECT_EQ(ss(window.windowTitle()), expected);
    }
}

} // namespace
} // namespace vellumark::Fixtures
