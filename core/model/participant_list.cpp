// Building the participant list: one entry per person, whichever way their number was written.
#include "core/model/participant_list.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/model/handle_identity.h"
#include "core/model/handle_map.h"

namespace vellumark {

namespace {

// Gathers people and owner handles into a ParticipantList, dropping repeats by canonical handle.
// The constructor below feeds one Builder from the conversation's participants, the sources' owner
// handles, the message senders and finally the events. The first form met is the one kept, so the
// order of these passes decides both the list order and which spelling and display name survive.
// The Builder writes through a reference and must not outlive the list.
class Builder {
public:
    explicit Builder(ParticipantList& list) : list_(list) {}

    void considerOther(const Participant& person) {
        std::string key = HandleIdentity::canonical(person.handle);
        // The key is recorded even if the lookup below rejects the person, so an exact repeat
        // stops here. A handle with an empty key is never listed.
        if (key.empty() || !considered_.insert(key).second)
            return;
        // The same person under another way of writing the number is already listed.
        if (listed_.lookupFlag(key))
            return;
        listed_.insertFlag(key, true);
        // The handle is stored as written, not in the canonical form used for comparing.
        list_.others.push_back(Participant{person.handle, person.displayName, false});
    }

    void considerOwn(std::string_view handle) {
        std::string key = HandleIdentity::canonical(handle);
        // "me" is a word some sources put where the owner's handle belongs, never a handle.
        if (key.empty() || key == "me" || !taken_.insert(key).second)
            return;
        list_.ownHandles.push_back(std::move(key));
    }

private:
    ParticipantList& list_;
    std::unordered_set<std::string> considered_;
    HandleMap<bool> listed_;
    std::unordered_set<std::string> taken_;
};

} // namespace

ParticipantList::ParticipantList(const Conversation& conversation,
                                 const std::vector<Message>& messages,
                                 const std::vector<SourceInfo>& sources) {
    // Both vectors are already constructed and empty when the body starts, so the builder can
    // append to them.
    Builder builder(*this);

    for (const Participant& participant : conversation.participants) {
        if (!participant.isMe)
            builder.considerOther(participant);
    }

    for (const SourceInfo& source : sources) {
        if (source.ownerHandle)
            builder.considerOwn(*source.ownerHandle);
    }

    // The pointers lead into the messages, which stay unchanged while this map is in use.
    std::unordered_map<std::string, const Participant*> firstSenders;
    std::vector<std::string> senderKeys;
    for (const Message& message : messages) {
        if (message.isFromMe || message.sender.isMe) {
            builder.considerOwn(message.sender.handle);
            continue;
        }
        std::string key = HandleIdentity::canonical(message.sender.handle);
        // The map keeps the first sender for a key, and the vector keeps the order the map lacks:
        // senders A, B, A give the keys A, B.
        if (firstSenders.emplace(key, &message.sender).second)
            senderKeys.push_back(std::move(key));
    }
    for (const std::string& key : senderKeys)
        builder.considerOther(*firstSenders.at(key));

    auto considerEventPerson = [&](const std::optional<Participant>& person) {
        if (!person)
            return;
        if (person->isMe)
            builder.considerOwn(person->handle);
        else
            builder.considerOther(*person);
    };
    // Earlier events go first, so a person found in both lists takes the form used there.
    for (const auto* list : {&conversation.earlierEvents, &conversation.events}) {
        for (const ConversationEvent& event : *list) {
            considerEventPerson(event.actor);
            considerEventPerson(event.target);
        }
    }

    // Stability keeps the order met within each group: mail1, phone1, mail2, phone2 becomes
    // phone1, phone2, mail1, mail2.
    std::stable_partition(ownHandles.begin(), ownHandles.end(), [](const std::string& handle) {
        return HandleIdentity::isPhoneLike(handle);
    });
}

} // namespace vellumark
