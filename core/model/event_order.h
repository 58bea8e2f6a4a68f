// The two stable date orders of the model. Ties always keep input order, so a sort never
// reshuffles events that the sources dated alike.
#pragma once

#include <vector>

#include "core/model/conversation_event.h"
#include "core/model/reaction_event.h"

namespace vellumark::EventOrder {

// Undated events first, in input order; then dated ones by date ascending.
std::vector<ReactionEvent> sortReactionEvents(std::vector<ReactionEvent> events);

// By date ascending.
std::vector<ConversationEvent> sortConversationEvents(std::vector<ConversationEvent> events);

} // namespace vellumark::EventOrder
