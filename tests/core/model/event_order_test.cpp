// The model's two stable date orders.
#include <gtest/gtest.h>

#include "core/model/event_order.h"

namespace vellumark {
namespace {

TEST(EventOrder, ReactionEventsUndatedFirstThenByDateStable) {
    auto reaction = [](std::string guid, std::optional<double> date) {
        return ReactionEvent({.guid = std::move(guid),
                              .date = date ? std::optional<Date>(Date(*date)) : std::nullopt,
                              .kind = 2000});
    };
    std::vector<ReactionEvent> input{reaction("d30", 30),  reaction("u1", std::nullopt),
                                     reaction("d10a", 10), reaction("u2", std::nullopt),
                                     reaction("d10b", 10), reaction("dneg", -5)};
    std::vector<std::string> order;
    for (const auto& e : EventOrder::sortReactionEvents(input))
        order.push_back(*e.guid);
    EXPECT_EQ(order, (std::vector<std::string>{"u1", "u2", "dneg", "d10a", "d10b", "d30"}));
}

TEST(EventOrder, GroupEventsByDateTiesInListOrder) {
    std::vector<ConversationEvent> input{{.id = "b", .date = Date(2)},
                                         {.id = "a1", .date = Date(1)},
                                         {.id = "c", .date = Date(3)},
                                         {.id = "a2", .date = Date(1)},
                                         {.id = "a3", .date = Date(1)}};
    std::vector<std::string> order;
    for (const auto& e : EventOrder::sortConversationEvents(input))
        order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a3", "b", "c"}));
}

} // namespace
} // namespace vellumark
