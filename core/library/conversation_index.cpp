// Grouping is a union-find over the chats' match keys; participants of a group are matched through
// ordered handle directories, so a number written nationally and internationally is one person.
#include "core/library/conversation_index.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <unicode/locid.h>

#include "core/library/library_error_mapping.h"
#include "core/model/handle_map.h"

namespace vellumark::ConversationIndexing {
namespace {

// Turns the chats of the open sources into one list in which a chat found in several places
// appears once. Chats are gathered source by source, given match keys, grouped by shared keys, and
// each group is folded into one conversation. Chats and members run in parallel, so one index
// stands for a chat and for where it came from. Merged participants keep a fixed order that the
// titles rely on: others, the owner, then people listed after the owner.
bool nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t node) {
    // Each visited node is pointed at its grandparent on the way up, which shortens later lookups.
    // A root is its own parent and ends the loop.
    while (parent[node] != node) {
        parent[node] = parent[parent[node]];
        node = parent[node];
    }
    return node;
}

std::size_t namedCount(const Conversation& conversation) {
    return static_cast<std::size_t>(
        std::count_if(conversation.participants.begin(), conversation.participants.end(),
                      [](const Participant& p) { return p.displayName.has_value(); }));
}

// Counts only the entries ahead of the owner's; without an owner entry everybody counts.
// Participants A, B, owner, C give 2.
std::size_t otherCount(const Conversation& conversation) {
    std::size_t count = 0;
    for (const Participant& participant : conversation.participants) {
        if (participant.isMe)
            break;
        ++count;
    }
    return count;
}

// A participant with neither name nor handle adds nothing to a title, not even a separator.
std::string joinLabels(const std::vector<Participant>& participants) {
    std::string title;
    for (const Participant& participant : participants) {
        const std::string& label =
            participant.displayName ? *participant.displayName : participant.handle;
        if (label.empty())
            continue;
        if (!title.empty())
            title += ", ";
        title += label;
    }
    return title;
}

// The key of the one other person of a chat that is not a group; none when the chat has no
// such person or that person has no handle, since an empty key would join strangers.
std::optional<std::string> personKey(const Conversation& conversation,
                                     const HandleIdentity::Canonicalizer& canonicalizer) {
    if (conversation.isGroup || otherCount(conversation) != 1)
        return std::nullopt;
    // A count of one guarantees that the list has a front entry and that it is not the owner's.
    std::string key = canonicalizer.key(conversation.participants.front().handle);
    if (key.empty())
        return std::nullopt;
    return key;
}

// A handle that says nothing cannot tell two people apart: such participants are one entry
// only when they are written alike.
bool hasNoHandle(const Participant& participant) {
    return HandleIdentity::canonical(participant.handle).empty();
}

} // namespace

std::vector<Participant> otherParticipants(const Conversation& conversation) {
    std::vector<Participant> others;
    for (const Participant& participant : conversation.participants) {
        if (participant.isMe)
            break;
        others.push_back(participant);
    }
    return others;
}

std::string participantTitle(const Conversation& conversation) {
    return joinLabels(otherParticipants(conversation));
}

// Only an id of exactly three parts is shortened: "a;b;c" gives "c", while "a;b" and "a;b;c;d"
// come back whole.
std::string chatGUIDPart(const std::string& chatID) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t semicolon = chatID.find(';', start);
        pieces.push_back(chatID.substr(start, semicolon - start));
        if (semicolon == std::string::npos)
            break;
        start = semicolon + 1;
    }
    return pieces.size() == 3 ? pieces[2] : chatID;
}

// A group carries up to three keys, and sharing any one of them is enough to join two groups. The
// prefixes keep the kinds apart, so an identifier does not match an equal group id, and a group
// never joins a chat that is not one. A chat without a usable person gets a key from its source
// entry and chat id.
std::vector<std::string> conversationMatchKeys(const Conversation& conversation,
                                               const std::string& entryID,
                                               const std::string& chatID,
                                               const HandleIdentity::Canonicalizer& canonicalizer) {
    if (conversation.isGroup) {
        std::vector<std::string> keys{"guid:" + chatGUIDPart(conversation.id)};
        if (nonEmpty(conversation.chatIdentifier))
            keys.push_back("ident:" + *conversation.chatIdentifier);
        if (nonEmpty(conversation.groupID))
            keys.push_back("gid:" + *conversation.groupID);
        return keys;
    }
    if (auto person = personKey(conversation, canonicalizer))
        return {"with:" + *person};
    return {"chat:" + entryID + ":" + chatID};
}

// Leaves the guid out, so a group known only by its guid is named after its source entry and chat.
// Groups that did not match can still get the same id, as when one has the identifier "x" and the
// other only the group id "x"; buildConversationIndex then adds a suffix.
std::string mergedConversationID(const Conversation& conversation, const std::string& entryID,
                                 const std::string& chatID,
                                 const HandleIdentity::Canonicalizer& canonicalizer) {
    if (conversation.isGroup) {
        if (nonEmpty(conversation.chatIdentifier))
            return "group:" + *conversation.chatIdentifier;
        if (nonEmpty(conversation.groupID))
            return "group:" + *conversation.groupID;
        return "chat:" + entryID + ":" + chatID;
    }
    if (auto person = personKey(conversation, canonicalizer))
        return "with:" + *person;
    return "chat:" + entryID + ":" + chatID;
}

std::vector<std::vector<std::size_t>>
groupConversations(const std::vector<Conversation>& conversations,
                   const std::vector<ConversationMember>& members,
                   const HandleIdentity::Canonicalizer& canonicalizer) {
    std::vector<std::size_t> parent(conversations.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::unordered_map<std::string, std::size_t> firstByKey;
    // Chats can be joined through a third one. If chat 0 has key A, chat 1 has B and X, and chat 2
    // has A and X, then chat 2 is first linked to 0 through A, and X then links 1 to 0 as well,
    // giving the one group 0, 1, 2.
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        for (const std::string& key : conversationMatchKeys(conversations[i], members[i].entryID,
                                                            members[i].chatID, canonicalizer)) {
            auto [found, inserted] = firstByKey.emplace(key, i);
            if (inserted)
                continue;
            std::size_t a = findRoot(parent, i);
            std::size_t b = findRoot(parent, found->second);
            if (a != b)
                parent[std::max(a, b)] = std::min(a, b);
        }
    }
    std::vector<std::vector<std::size_t>> groups;
    std::unordered_map<std::size_t, std::size_t> groupOfRoot;
    // A group gets its place when its first chat is met, so the groups follow the order of the
    // chats and the indices inside each one ascend.
    for (std::size_t i = 0; i < conversations.size(); ++i) {
        std::size_t root = findRoot(parent, i);
        auto [found, inserted] = groupOfRoot.emplace(root, groups.size());
        if (inserted)
            groups.emplace_back();
        groups[found->second].push_back(i);
    }
    return groups;
}

std::vector<Participant> mergeConversationGroup(const std::vector<Conversation>& group,
                                                const Conversation& representative) {
    // Names are collected from the whole group before anyone is placed, so a person without a name
    // in one chat can take it from another.
    HandleMap<std::string> names;
    for (const Conversation& conversation : group) {
        for (const Participant& participant : conversation.participants) {
            if (participant.displayName && !participant.isMe)
                names.insertName(participant.handle, *participant.displayName);
        }
    }
    auto named = [&](Participant participant) {
        if (!participant.displayName)
            participant.displayName = names.lookupName(participant.handle);
        return participant;
    };

    // The representative goes first so that its order of people leads. It comes up again as part
    // of the group, which adds nothing because its people are already listed.
    std::vector<const Conversation*> walk{&representative};
    for (const Conversation& conversation : group)
        walk.push_back(&conversation);

    HandleMap<bool> taken;
    HandleMap<bool> trailingTaken;
    std::vector<Participant> merged;
    std::vector<Participant> trailing;
    std::optional<Participant> owner;
    for (const Conversation* conversation : walk) {
        std::size_t others = otherCount(*conversation);
        for (std::size_t i = 0; i < conversation->participants.size(); ++i) {
            const Participant& participant = conversation->participants[i];
            if (participant.isMe) {
                // The first owner entry with a handle wins; one without a handle is used only as a
                // fallback below, and only from the representative.
                if (!owner && !participant.handle.empty())
                    owner = participant;
                continue;
            }
            std::vector<Participant>& list = i < others ? merged : trailing;
            HandleMap<bool>& directory = i < others ? taken : trailingTaken;
            if (hasNoHandle(participant)) {
                if (std::find(list.begin(), list.end(), participant) == list.end())
                    list.push_back(participant);
                continue;
            }
            if (directory.lookupFlag(participant.handle))
                continue;
            list.push_back(named(participant));
            directory.insertFlag(participant.handle, true);
        }
    }
    // Runs after the whole walk, because a later chat may list ahead of its owner somebody whom an
    // earlier chat had after the owner. Such a person stays only in the main list.
    std::erase_if(trailing, [&](const Participant& p) {
        if (hasNoHandle(p))
            return std::find(merged.begin(), merged.end(), p) != merged.end();
        return taken.lookupFlag(p.handle).has_value();
    });
    if (!owner) {
        for (const Participant& participant : representative.participants) {
            if (participant.isMe) {
                owner = participant;
                break;
            }
        }
    }
    if (owner) {
        // The owner must stand between the two lists, since otherParticipants stops at this entry
        // and whoever is ahead of it appears in the title.
        merged.push_back(Participant{owner->handle, owner->displayName, true});
    }
    merged.insert(merged.end(), trailing.begin(), trailing.end());
    return merged;
}

// Finds the calling code for numbers written nationally. The first source whose owner handle is a
// telephone number with a canonical form starting with "+" decides, together with the default
// locale. Other owner handles are passed over, and if none qualifies the locale is used alone.
std::optional<std::string>
makeHandleCanonicalizer(const std::vector<std::shared_ptr<OpenSource>>& sources) {
    for (const auto& source : sources) {
        const auto& owner = source->info().ownerHandle;
        if (!owner)
            continue;
        std::string canonical = HandleIdentity::canonical(*owner);
        if (canonical.starts_with("+") && HandleIdentity::isPhoneLike(canonical))
            return HandleIdentity::defaultCallingCode(std::string_view(*owner),
                                                      icu::Locale::getDefault());
    }
    return HandleIdentity::defaultCallingCode(std::nullopt, icu::Locale::getDefault());
}

ConversationIndex buildConversationIndex(const std::vector<std::shared_ptr<OpenSource>>& sources) {
    ConversationIndex index;
    std::vector<Conversation> chats;
    std::vector<ConversationMember> members;
    for (const auto& source : sources) {
        index.problems.insert(index.problems.end(), source->warnings.begin(),
                              source->warnings.end());
        if (!source->source)
            continue;
        auto listed = source->source->conversations();
        if (!listed) {
            // A source that cannot list its chats adds a problem, and the remaining sources are
            // still read.
            index.problems.push_back(libraryErrorFromError(listed.error(), source->isBackup()));
            continue;
        }
        for (Conversation& conversation : *listed) {
            if (conversation.messageCount <= 0)
                continue;
            // The id must be read before the conversation is moved from below. The two pushes
            // belong together, or the indices of chats and members drift apart.
            members.push_back({source->entryID, conversation.id});
            chats.push_back(std::move(conversation));
        }
    }

    std::vector<std::string> handles;
    for (const Conversation& chat : chats) {
        for (const Participant& participant : chat.participants) {
            if (!participant.isMe)
                handles.push_back(participant.handle);
        }
    }
    // Built from the handles of all kept chats before grouping, so that the match keys and the
    // merged ids come from the same canonicalizer.
    HandleIdentity::Canonicalizer canonicalizer(handles, makeHandleCanonicalizer(sources));

    for (const std::vector<std::size_t>& group :
         groupConversations(chats, members, canonicalizer)) {
        std::vector<Conversation> conversations;
        std::vector<ConversationMember> groupMembers;
        for (std::size_t i : group) {
            conversations.push_back(chats[i]);
            groupMembers.push_back(members[i]);
        }
        // The chat with the most named participants represents the group; on a tie the earliest
        // one stays, since only a strictly higher count replaces it.
        std::size_t representativeIndex = 0;
        for (std::size_t i = 1; i < conversations.size(); ++i) {
            if (namedCount(conversations[i]) > namedCount(conversations[representativeIndex]))
                representativeIndex = i;
        }
        const Conversation& representative = conversations[representativeIndex];
        Conversation merged = representative;

        // The id comes from the group's first chat and not from the representative, so it does not
        // depend on which chat has more names.
        std::string baseID =
            mergedConversationID(conversations.front(), groupMembers.front().entryID,
                                 groupMembers.front().chatID, canonicalizer);
        std::string id = baseID;
        // An id already taken gets "#2", then "#3", until one is free. This works because each
        // group enters index.members before the next one is handled.
        for (int suffix = 2; index.members.contains(id); ++suffix)
            id = baseID + "#" + std::to_string(suffix);
        merged.id = id;
        merged.participants = mergeConversationGroup(conversations, representative);

        std::optional<std::string> groupTitle;
        if (representative.isGroup) {
            // A title counts as a group's own only when it is not empty and differs from the list
            // of its participants. The representative's is preferred, then the first one found in
            // the order of the chats.
            auto ownTitle = [](const Conversation& c) {
                return !c.title.empty() && c.title != participantTitle(c);
            };
            if (ownTitle(representative)) {
                groupTitle = representative.title;
            } else {
                for (const Conversation& conversation : conversations) {
                    if (ownTitle(conversation)) {
                        groupTitle = conversation.title;
                        break;
                    }
                }
            }
        }
        if (groupTitle) {
            merged.title = *groupTitle;
        } else if (representative.title != participantTitle(representative)) {
            merged.title = representative.title;
        } else {
            // The old title was only the list of participants, so it is built anew from the merged
            // ones, where a name from another chat may have replaced a bare number.
            std::string title = participantTitle(merged);
            merged.title = title.empty() ? representative.title : title;
        }

        // Counts are added up within a source, but across sources only the largest is kept, so
        // copies of the same messages are not counted twice. Two chats of 40 and 10 in one source
        // and one of 45 in another give 50, not 95.
        std::map<std::string, std::int64_t> perSource;
        for (std::size_t i = 0; i < conversations.size(); ++i)
            perSource[groupMembers[i].entryID] += conversations[i].messageCount;
        merged.messageCount = 0;
        for (const auto& [entry, count] : perSource)
            merged.messageCount = std::max(merged.messageCount, count);

        merged.firstDate.reset();
        merged.lastDate.reset();
        // Chats without a date are passed over, and a date stays absent when no chat of the group
        // has it.
        for (const Conversation& conversation : conversations) {
            if (conversation.firstDate &&
                (!merged.firstDate || *conversation.firstDate < *merged.firstDate))
                merged.firstDate = conversation.firstDate;
            if (conversation.lastDate &&
                (!merged.lastDate || *conversation.lastDate > *merged.lastDate))
                merged.lastDate = conversation.lastDate;
        }

        std::vector<std::string> sourceIDs;
        for (const ConversationMember& member : groupMembers) {
            if (std::find(sourceIDs.begin(), sourceIDs.end(), member.entryID) == sourceIDs.end())
                sourceIDs.push_back(member.entryID);
        }
        index.members[id] = groupMembers;
        index.conversations.push_back(
            LibraryConversation{id, std::move(merged), std::move(sourceIDs)});
    }
    LibraryConversation::sortForDisplay(index.conversations);
    return index;
}

} // namespace vellumark::ConversationIndexing
