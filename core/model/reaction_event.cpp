// Reaction events: the item limit and the verbs of the known kinds.
#include "core/model/reaction_event.h"

#include <utility>

namespace vellumark {

// Moves a reader's values into an event, limiting the part on the way, and supplies the verb that
// opens a reaction's summary line. The limit applies only here; the fields are public, so a later
// assignment to the part is not checked.
ReactionEvent::ReactionEvent(Init init)
    : guid(std::move(init.guid)), date(init.date), actorHandle(std::move(init.actorHandle)),
      actorName(std::move(init.actorName)), isFromMe(init.isFromMe), kind(init.kind),
      part(clampedPart(init.part)), emoji(std::move(init.emoji)), isRemoval(init.isRemoval) {}

std::int64_t ReactionEvent::clampedPart(std::int64_t part) {
    // Both ends are kept: 10000 stays, while 10001 and -1 become 0.
    return part >= 0 && part <= maxPart ? part : 0;
}

std::string ReactionEvent::verb(std::int64_t kind, const std::optional<std::string>& emoji) {
    switch (kind) {
    case 2000:
        return "Loved";
    case 2001:
        return "Liked";
    case 2002:
        return "Disliked";
    case 2003:
        return "Laughed at";
    case 2004:
        return "Emphasized";
    case 2005:
        return "Questioned";
    case 2006:
        // A present but empty emoji is used as it is, giving "Reacted " with nothing after it.
        return "Reacted " + (emoji ? *emoji : std::string("with emoji"));
    case 2007:
        return "Sticker";
    default:
        return "Reacted";
    }
}

} // namespace vellumark
