// One reaction added to or taken back from a message, and the English lines of the reactions
// still in force after a message's events are replayed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/date.h"
#include "core/model/record_hash.h"

namespace vellumark {

struct ReactionEvent {
    static constexpr std::int64_t maxPart = 10000;

    // What a reader hands over; `part` is limited to 0 ... maxPart on the way in.
    struct Init {
        std::optional<std::string> guid;
        std::optional<Date> date;
        std::string actorHandle;
        std::optional<std::string> actorName;
        bool isFromMe = false;
        std::int64_t kind = 0;
        std::int64_t part = 0;
        std::optional<std::string> emoji;
        bool isRemoval = false;
    };

    // A reaction still in force during the replay, with the key of its actor.
    struct Active;

    ReactionEvent() = default;
    explicit ReactionEvent(Init init);

    std::optional<std::string> guid;
    std::optional<Date> date;
    std::string actorHandle;
    std::optional<std::string> actorName;
    bool isFromMe = false;
    // 2000 - 2007 for the known kinds.
    std::int64_t kind = 0;
    // The item of the message the reaction applies to, 0 for the message itself.
    std::int64_t part = 0;
    std::optional<std::string> emoji;
    // Takes back an earlier reaction of the same actor and item.
    bool isRemoval = false;

    // A part outside 0 ... maxPart becomes 0.
    static std::int64_t clampedPart(std::int64_t part);

    // "Loved", "Reacted 👍", "Sticker", ...
    static std::string verb(std::int64_t kind, const std::optional<std::string>& emoji);

    // One line per reaction in force, naming actors by the events' own names.
    static std::vector<std::string> summaryLines(const std::vector<ReactionEvent>& events);

    // The same lines, asking `nameLookup` for each actor's name instead.
    using NameLookup = std::function<std::optional<std::string>(const ReactionEvent&)>;
    static std::vector<std::string> summaryLinesWithNames(const std::vector<ReactionEvent>& events,
                                                          const NameLookup& nameLookup);

    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("guid", &ReactionEvent::guid),
                          RecordHash::field("date", &ReactionEvent::date),
                          RecordHash::field("actorHandle", &ReactionEvent::actorHandle),
                          RecordHash::field("actorName", &ReactionEvent::actorName),
                          RecordHash::field("isFromMe", &ReactionEvent::isFromMe),
                          RecordHash::field("kind", &ReactionEvent::kind),
                          RecordHash::field("part", &ReactionEvent::part),
                          RecordHash::field("emoji", &ReactionEvent::emoji),
                          RecordHash::field("isRemoval", &ReactionEvent::isRemoval)};
    }
    friend bool operator==(const ReactionEvent& lhs, const ReactionEvent& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

struct ReactionEvent::Active {
    ReactionEvent event;
    std::string actor;
};

} // namespace vellumark

template <> struct std::hash<vellumark::ReactionEvent> {
    std::size_t operator()(const vellumark::ReactionEvent& e) const noexcept {
        return vellumark::RecordHash::hashRecord(e);
    }
};
