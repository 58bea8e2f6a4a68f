// Event queries of a conversation, and value semantics of calls.
#include <gtest/gtest.h>

#include "core/model/conversation.h"

namespace vellumark {
namespace {

ConversationEvent event(std::string id, double date, std::string title = "") {
    return ConversationEvent{.id = std::move(id),
                             .date = Date(date),
                             .kind = ConversationEvent::Kind::renamed,
                             .newTitle = std::move(title)};
}

std::vector<std::string> ids(const std::vector<ConversationEvent>& events) {
    std::vector<std::string> result;
    for (const auto& e : events)
        result.push_back(e.id);
    return result;
}

TEST(Conversation, HistoryBeforeMergesDeduplicatesAndSortsStably) {
    struct Case {
        std::string name;
        std::vector<ConversationEvent> earlier;
        std::vector<ConversationEvent> events;
        double time;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases{
        {"nothing", {}, {}, 100, {}},
        {"strictly before", {}, {event("a", 99), event("b", 100), event("c", 101)}, 100, {"a"}},
        {"earlier copy dated after t is dropped",
         {event("late", 150)},
         {event("a", 10)},
         100,
         {"a"}},
        {"sorted by date",
         {event("e2", 50)},
         {event("v1", 20), event("v3", 70)},
         100,
         {"v1", "e2", "v3"}},
        {"ties keep earlier events first then events",
         {event("e1", 30), event("e2", 30)},
         {event("v1", 30), event("v2", 30)},
         100,
         {"e1", "e2", "v1", "v2"}},
        {"repeated id within events kept once", {}, {event("a", 5), event("a", 6)}, 100, {"a"}},
        {"an id written with a decomposed accent is the same id",
         {event("caf\u00E9", 5)},
         {event("cafe\u0301", 6), event("cafe", 7)},
         100,
         {"caf\u00E9", "cafe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation conversation{.id = "c"};
        conversation.earlierEvents = c.earlier;
        conversation.events = c.events;
        EXPECT_EQ(ids(conversation.historyBefore(Date(c.time))), c.expected);
    }
}

TEST(Conversation, HistoryBeforePrefersTheEarlierEventsCopy) {
    Conversation conversation{.id = "c"};
    conversation.earlierEvents = {event("same", 10, "from earlier")};
    conversation.events = {event("same", 10, "from events"), event("other", 5)};
    auto history = conversation.historyBefore(Date(100));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, "other");
    EXPECT_EQ(history[1].newTitle, "from earlier");
}

TEST(Conversation, EventsAfterIgnoresEarlierEventsAndKeepsStoredOrder) {
    Conversation conversation{.id = "c"};
    conversation.earlierEvents = {event("old", 500)};
    EXPECT_TRUE(conversation.eventsAfter(Date(100)).empty());

    conversation.events = {event("c", 300), event("at", 100), event("a", 200), event("b", 50)};
    EXPECT_EQ(ids(conversation.eventsAfter(Date(100))), (std::vector<std::string>{"c", "a"}));
}

TEST(ConversationRecords, TextsCompareAndHashByCanonicalEquivalence) {
    struct Case {
        std::string name;
        std::string lhs;
        std::string rhs;
        bool equivalent;
    };
    std::vector<Case> cases{
        {"precomposed and decomposed", "Caf\u00E9", "Cafe\u0301", true},
        {"accent dropped", "Caf\u00E9", "Cafe", false},
        {"no case folding", "caf\u00E9", "Cafe\u0301", false},
    };
    auto expectEquivalence = [](const auto& lhs, const auto& rhs, bool equivalent) {
        using T = std::remove_cvref_t<decltype(lhs)>;
        EXPECT_EQ(lhs == rhs, equivalent);
        if (equivalent) {
            EXPECT_EQ(std::hash<T>{}(lhs), std::hash<T>{}(rhs));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectEquivalence(Conversation{.id = "c", .title = c.lhs},
                          Conversation{.id = "c", .title = c.rhs}, c.equivalent);
        expectEquivalence(Conversation{.id = "c", .participants = {{c.lhs, std::nullopt, false}}},
                          Conversation{.id = "c", .participants = {{c.rhs, std::nullopt, false}}},
                          c.equivalent);
        expectEquivalence(event("e", 1, c.lhs), event("e", 1, c.rhs), c.equivalent);
        ConversationEvent withActor = event("e", 1);
        withActor.actor = Participant{"h", c.lhs, false};
        ConversationEvent otherActor = withActor;
        otherActor.actor->displayName = c.rhs;
        expectEquivalence(withActor, otherActor, c.equivalent);
        expectEquivalence(Call{.id = "1", .service = c.lhs}, Call{.id = "1", .service = c.rhs},
                          c.equivalent);
    }
}

TEST(Call, AnyDurationDifferenceMakesAnotherCall) {
    Call call{.id = "1",
              .date = Date(10),
              .duration = 60.0,
              .direction = CallDirection::missed,
              .participant = {"+1555", std::nullopt, false},
              .service = "Phone"};
    Call longer = call;
    longer.duration = std::nextafter(60.0, 61.0);
    EXPECT_NE(call, longer);
    EXPECT_EQ(call, Call(call));
    EXPECT_EQ(std::hash<Call>{}(call), std::hash<Call>{}(Call(call)));
}

} // namespace
} // namespace vellumark
