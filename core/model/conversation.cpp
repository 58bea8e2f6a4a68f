// Event queries of a conversation and the raw texts of the event kinds and call directions.
#include "core/model/conversation.h"

#include <array>
#include <unordered_set>

#include "core/base/nfc.h"
#include "core/model/event_order.h"

namespace vellumark {

std::vector<ConversationEvent> Conversation::historyBefore(Date time) const {
    std::vector<ConversationEvent> kept;
    // Ids are texts, so one written with a precomposed and one with a decomposed accent are the
    // same id.
    std::unordered_set<std::string, Nfc::Hash, Nfc::Equal> seenIDs;
    auto consider = [&](const ConversationEvent& event) {
        if (!(event.date < time))
            return;
        if (!seenIDs.insert(event.id).second)
            return;
        kept.push_back(event);
    };
    // earlierEvents go first so that their copy of an event wins over the one in events.
    for (const ConversationEvent& event : earlierEvents)
        consider(event);
    for (const ConversationEvent& event : events)
        consider(event);
    return EventOrder::sortConversationEvents(std::move(kept));
}

std::vector<ConversationEvent> Conversation::eventsAfter(Date time) const {
    std::vector<ConversationEvent> after;
    for (const ConversationEvent& event : events) {
        if (event.date > time)
            after.push_back(event);
    }
    return after;
}

namespace {

constexpr std::array eventKinds{
    ConversationEvent::Kind::renamed,       ConversationEvent::Kind::memberAdded,
    ConversationEvent::Kind::memberRemoved, ConversationEvent::Kind::memberLeft,
    ConversationEvent::Kind::photoChanged,  ConversationEvent::Kind::system,
};

} // namespace

std::string_view rawValue(ConversationEvent::Kind kind) {
    switch (kind) {
    case ConversationEvent::Kind::renamed:
        return "renamed";
    case ConversationEvent::Kind::memberAdded:
        return "memberAdded";
    case ConversationEvent::Kind::memberRemoved:
        return "memberRemoved";
    case ConversationEvent::Kind::memberLeft:
        return "memberLeft";
    case ConversationEvent::Kind::photoChanged:
        return "photoChanged";
    case ConversationEvent::Kind::system:
        return "system";
    }
    return "system";
}

template <>
std::optional<ConversationEvent::Kind> fromRawValue<ConversationEvent::Kind>(std::string_view raw) {
    for (ConversationEvent::Kind kind : eventKinds) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

} // namespace vellumark
