// A conversation's other people, each once however their number is written, and the owner's
// handles: from its participant list, its messages' senders, its group events and the owner
// handles of the sources it was read from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/model/conversation.h"
#include "core/model/message.h"
#include "core/model/participant.h"
#include "core/model/record_hash.h"
#include "core/model/source_info.h"

namespace vellumark {

struct ParticipantList {
    ParticipantList() = default;
    ParticipantList(const Conversation& conversation, const std::vector<Message>& messages,
                    const std::vector<SourceInfo>& sources);

    // The people other than the owner, `isMe` false: the conversation's own participants, then
    // message senders in the order of their first message, then people met only in group
    // events; each in the form met first.
    std::vector<Participant> others;
    // Canonical handles of the owner without repeats, phone numbers first.
    std::vector<std::string> ownHandles;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("others", &ParticipantList::others),
                          RecordHash::field("ownHandles", &ParticipantList::ownHandles)};
    }
    friend bool operator==(const ParticipantList& lhs, const ParticipantList& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

template <> struct std::hash<vellumark::ParticipantList> {
    std::size_t operator()(const vellumark::ParticipantList& list) const noexcept {
        return vellumark::RecordHash::hashRecord(list);
    }
};
