// One chat of a source, or one chat merged across sources, with the group events read with it.
// Call records travel beside conversations, so their header comes along.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/date.h"
#include "core/model/call.h"
#include "core/model/conversation_event.h"
#include "core/model/participant.h"
#include "core/model/record_hash.h"
#include "core/model/source_kind.h"

namespace vellumark {

struct Conversation {
    std::string id;
    // The name shown for the conversation.
    std::string title;
    // The people of the conversation, in the order the reader gives.
    std::vector<Participant> participants;
    bool isGroup = false;
    // Number of messages the source counts for it.
    std::int64_t messageCount = 0;
    std::optional<Date> firstDate;
    std::optional<Date> lastDate;
    SourceKind source = SourceKind::iPhoneBackup;
    // The chat's and the group's identifiers as the source stores them.
    std::optional<std::string> chatIdentifier;
    std::optional<std::string> groupID;
    // Group events of the part that was read, and those dated before it. Both start empty; the
    // code that reads the conversation's contents fills them.
    std::vector<ConversationEvent> events;
    std::vector<ConversationEvent> earlierEvents;

    // The group history strictly before `time`: each event id once (a copy in `earlierEvents`
    // wins), in date order with ties kept in list order.
    std::vector<ConversationEvent> historyBefore(Date time) const;

    // The events of the part that was read dated strictly after `time`, in stored order.
    std::vector<ConversationEvent> eventsAfter(Date time) const;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("id", &Conversation::id),
                          RecordHash::field("title", &Conversation::title),
                          RecordHash::field("participants", &Conversation::participants),
                          RecordHash::field("isGroup", &Conversation::isGroup),
                          RecordHash::field("messageCount", &Conversation::messageCount),
                          RecordHash::field("firstDate", &Conversation::firstDate),
                          RecordHash::field("lastDate", &Conversation::lastDate),
                          RecordHash::field("source", &Conversation::source),
                          RecordHash::field("chatIdentifier", &Conversation::chatIdentifier),
                          RecordHash::field("groupID", &Conversation::groupID),
                          RecordHash::field("events", &Conversation::events),
                          RecordHash::field("earlierEvents", &Conversation::earlierEvents)};
    }
    friend bool operator==(const Conversation& lhs, const Conversation& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::Conversation> {
    std::size_t operator()(const vellumark::Conversation& c) const noexcept {
        return vellumark::RecordHash::hashRecord(c);
    }
};
