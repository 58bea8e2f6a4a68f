// Replays a message's reaction events into the reactions still in force and renders them as
// fixed English lines ("Loved (item 2) by Anna").
#include <algorithm>
#include <string>
#include <vector>

#include "core/model/event_order.h"
#include "core/model/handle_identity.h"
#include "core/model/owner_key.h"
#include "core/model/reaction_event.h"

namespace vellumark {

namespace {

// Loved ... emoji reaction: an actor holds at most one of these per item. Stickers and unknown
// kinds accumulate.
bool isExclusive(std::int64_t kind) {
    return kind >= 2000 && kind <= 2006;
}

// Formatting differences in one phone number collapse onto one key; the owner never shares a
// key with anyone else, even when the handles are equal.
std::string actorKey(const ReactionEvent& event) {
    if (event.isFromMe)
        return std::string(ownerKey);
    return HandleIdentity::canonical(event.actorHandle);
}

bool removes(const ReactionEvent& removal, const ReactionEvent::Active& entry,
             const std::string& actor) {
    if (entry.actor != actor || entry.event.part != removal.part ||
        entry.event.kind != removal.kind)
        return false;
    // An emoji removal without an emoji takes back the latest emoji reaction of any emoji.
    if (removal.kind == 2006 && removal.emoji)
        return RecordHash::equalValues(entry.event.emoji, removal.emoji);
    return true;
}

std::vector<ReactionEvent::Active> replay(const std::vector<ReactionEvent>& events) {
    std::vector<ReactionEvent::Active> active;
    for (ReactionEvent& event : EventOrder::sortReactionEvents(events)) {
        std::string actor = actorKey(event);
        if (event.isRemoval) {
            auto match = std::find_if(active.rbegin(), active.rend(), [&](const auto& entry) {
                return removes(event, entry, actor);
            });
            if (match != active.rend())
                active.erase(std::next(match).base());
            continue;
        }
        if (isExclusive(event.kind)) {
            std::erase_if(active, [&](const ReactionEvent::Active& entry) {
                return entry.actor == actor && entry.event.part == event.part &&
                       isExclusive(entry.event.kind);
            });
        }
        active.push_back({std::move(event), std::move(actor)});
    }
    return active;
}

template <class Name>
std::vector<std::string> render(const std::vector<ReactionEvent>& events, Name&& name) {
    std::vector<std::string> lines;
    for (const ReactionEvent::Active& entry : replay(events)) {
        const ReactionEvent& event = entry.event;
        std::string line = ReactionEvent::verb(event.kind, event.emoji);
        if (event.part >= 1 && event.part <= ReactionEvent::maxPart)
            line += " (item " + std::to_string(event.part + 1) + ")";
        line += " by ";
        if (event.isFromMe) {
            line += "Me";
        } else if (std::optional<std::string> known = name(event)) {
            line += *known;
        } else if (!event.actorHandle.empty()) {
            line += event.actorHandle;
        } else {
            line += "Unknown";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

std::vector<std::string> ReactionEvent::summaryLines(const std::vector<ReactionEvent>& events) {
    return render(events, [](const ReactionEvent& event) { return event.actorName; });
}

std::vector<std::string>
ReactionEvent::summaryLinesWithNames(const std::vector<ReactionEvent>& events,
                                     const NameLookup& nameLookup) {
    return render(events, [&](const ReactionEvent& event) -> std::optional<std::string> {
        if (!nameLookup)
            return std::nullopt;
        return nameLookup(event);
    });
}

} // namespace vellumark
