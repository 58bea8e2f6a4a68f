// A name or title that opens a direction of its own and never closes it (an isolate left open, as
// a contact card, a group's title or a chat export may hold) keeps to its place in every line the
// window puts it in: an event's time, a sender's handle, a title's dates and the next name of a
// list stay where the line puts them, whatever the name opened.
#include <gtest/gtest.h>

#include "app/ui/conversation_list_presenter.h"
#include "app/ui/timeline_presenter.h"
#include "tests/support/visual_order.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// "Sara Katz", "Summer holiday" and "David Cohen" in Hebrew, each with a RIGHT-TO-LEFT ISOLATE
// between its two words that nothing closes.
const std::string sara = "\u05E9\u05E8\u05D4\u2067\u05DB\u05E5";
const std::string holiday = "\u05D7\u05D5\u05E4\u05E9\u05D4\u2067\u05E7\u05D9\u05E5";
const std::string david = "\u05D3\u05D5\u05D3\u2067\u05DB\u05D4\u05DF";

// The text as drawn on its own, with what it opened closed.
std::string shape(const std::string& text) {
    return visualOrder(text + "\u2069").text;
}

// Whether every isolate, embedding and override the line opens is closed again in it.
bool closesWhatItOpens(const std::string& line) {
    int open = 0;
    for (std::size_t at = 0; at + 2 < line.size(); ++at) {
        const std::string_view code(line.data() + at, 3);
        for (const char* opener :
             {"\u2066", "\u2067", "\u2068", "\u202A", "\u202B", "\u202D", "\u202E"})
            open += code == opener ? 1 : 0;
        for (const char* closer : {"\u2069", "\u202C"})
            open -= code == closer ? 1 : 0;
    }
    return open == 0;
}

TEST(NamesInLines, ANameLeavingAnIsolateOpenKeepsTheRestOfItsLineInPlace) {
    const Date date = Date::fromUnixSeconds(1720253100);
    const std::string time = TimelinePresenter::timeText(date, "UTC");
    const Participant me{"me", std::nullopt, true};
    const Participant robin{"+15550100", "Robin", false};
    using Kind = ConversationEvent::Kind;
    auto eventLine = [&](ConversationEvent event) {
        event.id = "e";
        event.date = date;
        return TimelinePresenter::eventLine(event, {}, "UTC");
    };
    auto header = [](std::optional<std::string> name, std::string handle) {
        Message::Init init;
        init.id = "m";
        init.sender = Participant{std::move(handle), std::move(name), false};
        return TimelinePresenter::shownSenderLabel(Message(std::move(init)));
    };
    auto listRow = [](std::string title, bool group, std::vector<Participant> people) {
        LibraryConversation item;
        item.id = "c";
        item.conversation.title = std::move(title);
        item.conversation.isGroup = group;
        item.conversation.participants = std::move(people);
        return ConversationListPresenter::row(item, {});
    };
    const Participant saraKatz{"+972500000001", sara, false};
    const Participant bob{"bob@example.com", std::nullopt, false};

    struct Case {
        const char* where;
        std::string line;
        std::string shown;
    } cases[] = {
        {"an event line naming a member",
         eventLine({.kind = Kind::memberAdded, .actor = me, .target = saraKatz}),
         "Me added " + shape(sara) + " \u00B7 " + time},
        {"an event line naming the member who acted",
         eventLine({.kind = Kind::memberLeft, .actor = saraKatz}),
         shape(sara) + " left the conversation \u00B7 " + time},
        {"an event line with a group's new title",
         eventLine({.kind = Kind::renamed, .actor = robin, .newTitle = holiday}),
         "Robin named the conversation \u201C" + shape(holiday) + "\u201D \u00B7 " + time},
        {"a WhatsApp sentence naming its sender",
         eventLine({.kind = Kind::system,
                    .systemText = david + " joined using this group's invite link"}),
         shape(david + " joined using this group's invite link") + " \u00B7 " + time},
        {"a message header's name and handle", header(sara, "+972500000001"),
         shape(sara) + " (+972500000001)"},
        {"a message header's handle", header(std::nullopt, sara), shape(sara)},
        {"a conversation row's title made of its names",
         listRow(sara + ", bob@example.com", true, {saraKatz, bob}).shownTitle,
         shape(sara) + ", bob@example.com"},
        {"a conversation row's members under its title",
         listRow("Family", true, {saraKatz, bob}).shownParticipants.value_or(""),
         shape(sara) + ", bob@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const VisualLine visual = visualOrder(c.line);
        EXPECT_TRUE(visual.leftToRight);
        EXPECT_EQ(visual.text, c.shown);
        EXPECT_TRUE(closesWhatItOpens(c.line));
    }
}

TEST(NamesInLines, ATitleLeavingAnIsolateOpenKeepsTheDatesAfterItInTheTitleBar) {
    UiFixture f;
    auto chat = makeConversation("c", {"s"});
    chat.conversation.title = holiday;
    f.library->inner().setConversations({chat});
    f.open("c", makeMessages(2));
    f.model->setUseDateRange(true);
    const std::string dates = f.model->dateRangeText().value_or("(no range text)");
    const std::string title = TimelinePresenter::windowTitle(*f.model);
    const VisualLine visual = visualOrder(title);
    EXPECT_TRUE(visual.leftToRight);
    EXPECT_EQ(visual.text, shape(holiday) + " \u2014 " + dates);
    EXPECT_TRUE(closesWhatItOpens(title));
}

} // namespace
} // namespace vellumark::Fixtures
