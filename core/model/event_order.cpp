// Both orders use std::stable_sort: the input position is the final tie-break.
#include "core/model/event_order.h"

#include <algorithm>

namespace vellumark::EventOrder {

// Sorts event lists by date, taking each list by value, so a caller's own vector changes only when
// it is moved in.
std::vector<ReactionEvent> sortReactionEvents(std::vector<ReactionEvent> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const ReactionEvent& lhs, const ReactionEvent& rhs) {
                         // An undated event precedes a dated one. Two undated events compare false
                         // both ways, so they tie, and neither empty optional is dereferenced.
                         if (!lhs.date || !rhs.date)
                             return !lhs.date && rhs.date;
                         return *lhs.date < *rhs.date;
                     });
    return events;
}

std::vector<ConversationEvent> sortConversationEvents(std::vector<ConversationEvent> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const ConversationEvent& lhs, const ConversationEvent& rhs) {
                         return lhs.date < rhs.date;
                     });
    return events;
}

} // namespace vellumark::EventOrder
