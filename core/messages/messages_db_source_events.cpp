// Reactions and group changes of a Messages database, which it stores as message rows of their
// own: reactions point at their target message's GUID, group changes carry an item type.
#include "core/messages/messages_db_source.h"
#include "core/model/raw_value.h"
#include "core/model/source_kind.h"

namespace vellumark {

namespace {

// Decodes the numbers stored in reaction and group rows into event records. chatContents feeds
// rows to ReactionCollector one at a time, while collectReactions runs the same collector over a
// ready list; both yield events keyed by target GUID. Group rows go through groupEventForRecord,
// which lets groupEventKind choose the kind and then fills in who acted and who was affected.
constexpr std::int64_t removalOffset = 1000;
constexpr std::int64_t firstRemovalType = 3000;
// The one kind that carries an emoji of its own; its removal, 3006, maps to it as well.
constexpr std::int64_t emojiReactionKind = 2006;

// A departure row that names a member but no one who acted is that member leaving; with both
// someone removed the member.
std::optional<ConversationEvent::Kind> groupEventKind(std::int64_t itemType,
                                                      std::int64_t groupActionType,
                                                      bool hasOtherHandle, bool hasActor) {
    using Kind = ConversationEvent::Kind;
    switch (itemType) {
    case 1:
        if (groupActionType == 0)
            return Kind::memberAdded;
        if (groupActionType == 1)
            return Kind::memberRemoved;
        return std::nullopt;
    case 2:
        return Kind::renamed;
    case 3:
        // If either the member or the actor is missing, the row counts as leaving.
        if (groupActionType == 0)
            return hasOtherHandle && hasActor ? Kind::memberRemoved : Kind::memberLeft;
        if (groupActionType == 1 || groupActionType == 2)
            return Kind::photoChanged;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

void MessagesDBSource::ReactionCollector::add(const MessagesDatabase::MessageRecord& row) {
    if (!row.isReaction() || !row.associatedMessageGUID)
        return;
    ReactionEvent::Init init;
    // Type 2001 stays 2001; type 3001 becomes kind 2001 marked as a removal, so both share a kind.
    init.kind = row.associatedMessageType < firstRemovalType
                    ? row.associatedMessageType
                    : row.associatedMessageType - removalOffset;
    init.isRemoval = row.associatedMessageType >= firstRemovalType;
    init.part = row.reactionPartIndex();
    if (!row.isFromOwner) {
        init.actorHandle = row.handle.value_or("");
        std::optional<std::string> name;
        if (!init.actorHandle.empty()) {
            auto cached = names_.find(init.actorHandle);
            // A failed lookup is stored too, so an unknown handle is looked up only once.
            if (cached == names_.end())
                cached =
                    names_.emplace(init.actorHandle, source_.displayName(init.actorHandle)).first;
            name = cached->second;
        }
        // A handle without a name leaves the name unset; "Unknown" is for rows lacking both.
        if (!name && init.actorHandle.empty())
            name = "Unknown";
        init.actorName = std::move(name);
    }
    if (row.guid && !row.guid->empty())
        init.guid = row.guid;
    init.date = row.date;
    init.isFromMe = row.isFromOwner;
    if (init.kind == emojiReactionKind)
        init.emoji = row.associatedMessageEmoji;
    std::string target = *row.reactionTargetGUID();
    // Appending keeps row order, so a removal stays behind the reaction it follows.
    reactions_[std::move(target)].push_back(ReactionEvent(std::move(init)));
}

MessagesDBSource::ReactionMap
MessagesDBSource::collectReactions(const std::vector<MessagesDatabase::MessageRecord>& rows) const {
    ReactionCollector collector(*this);
    for (const auto& row : rows)
        collector.add(row);
    return collector.take();
}

std::optional<ConversationEvent>
MessagesDBSource::groupEventForRecord(const MessagesDatabase::MessageRecord& row, Date date,
                                      const MessagesDatabase::ChatRecord& chat) const {
    // The owner counts as an actor even when the row has no handle.
    auto kind = groupEventKind(row.itemType, row.groupActionType, row.otherHandle.has_value(),
                               row.isFromOwner || row.handle.has_value());
    if (!kind)
        return std::nullopt;
    ConversationEvent event;
    if (row.isFromOwner)
        event.actor = owner(row.ownerHandle, chat);
    else if (row.handle)
        event.actor = participant(*row.handle);
    if (row.otherHandle)
        event.target = participant(*row.otherHandle);
    // If the row names the leaver only as the other handle, that person becomes the actor. The
    // reset is needed because a moved-from optional still holds a value.
    if (*kind == ConversationEvent::Kind::memberLeft) {
        if (!event.actor)
            event.actor = std::move(event.target);
        event.target.reset();
    }
    if (*kind == ConversationEvent::Kind::renamed)
        event.newTitle = row.groupTitle;
    event.id = recordID(row.rowID);
    if (row.guid && !row.guid->empty())
        event.guid = row.guid;
    event.date = date;
    event.kind = *kind;
    event.source = info_.kind;
    return event;
}

} // namespace vellumark
