// The chat lists of all open Messages sources as one list of merged conversations: the same chat
// found in several sources, or twice in one, is listed once with every chat that holds it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/library/library_conversation.h"
#include "core/library/library_error.h"
#include "core/library/open_source.h"
#include "core/model/conversation.h"
#include "core/model/handle_identity.h"

namespace vellumark {

// One chat of one source.
struct ConversationMember {
    std::string entryID;
    std::string chatID;

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("entryID", &ConversationMember::entryID),
                          RecordHash::field("chatID", &ConversationMember::chatID)};
    }
    friend bool operator==(const ConversationMember& lhs, const ConversationMember& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

struct ConversationIndex {
    std::vector<LibraryConversation> conversations;
    // By merged conversation id: its member chats in group order.
    std::map<std::string, std::vector<ConversationMember>> members;
    std::vector<LibraryError> problems;
};

namespace ConversationIndexing {

// Never fails; a source whose chats cannot be listed becomes a problem. The sources' order
// decides which chat of a group is the first.
ConversationIndex buildConversationIndex(const std::vector<std::shared_ptr<OpenSource>>& sources);

// The calling code of the first source owner written internationally, else of the locale.
std::optional<std::string>
makeHandleCanonicalizer(const std::vector<std::shared_ptr<OpenSource>>& sources);
std::vector<Participant> otherParticipants(const Conversation& conversation);
std::string chatGUIDPart(const std::string& chatID);
std::vector<std::string> conversationMatchKeys(const Conversation& conversation,
                                               const std::string& entryID,
                                               const std::string& chatID,
                                               const HandleIdentity::Canonicalizer& canonicalizer);
std::string mergedConversationID(const Conversation& conversation, const std::string& entryID,
                                 const std::string& chatID,
                                 const HandleIdentity::Canonicalizer& canonicalizer);
std::vector<std::vector<std::size_t>>
groupConversations(const std::vector<Conversation>& conversations,
                   const std::vector<ConversationMember>& members,
                   const HandleIdentity::Canonicalizer& canonicalizer);
std::vector<Participant> mergeConversationGroup(const std::vector<Conversation>& group,
                                                const Conversation& representative);
std::string participantTitle(const Conversation& conversation);

} // namespace ConversationIndexing
} // namespace vellumark

template <> struct std::hash<vellumark::ConversationMember> {
    std::size_t operator()(const vellumark::ConversationMember& m) const noexcept {
        return vellumark::RecordHash::hashRecord(m);
    }
};
