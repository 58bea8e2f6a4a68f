// Raw texts of the call directions: the case names.
#include "core/model/call.h"

namespace vellumark {

// Turns call directions into words and back; parsing compares against rawValue itself, so the two
// ways cannot disagree.
std::string_view rawValue(CallDirection direction) {
    switch (direction) {
    case CallDirection::incoming:
        return "incoming";
    case CallDirection::outgoing:
        return "outgoing";
    case CallDirection::missed:
        return "missed";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "incoming";
}

template <> std::optional<CallDirection> fromRawValue<CallDirection>(std::string_view raw) {
    for (CallDirection direction :
         {CallDirection::incoming, CallDirection::outgoing, CallDirection::missed}) {
        if (rawValue(direction) == raw)
            return direction;
    }
    return std::nullopt;
}

} // namespace vellumark
