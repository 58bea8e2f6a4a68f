// One call-history record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/date.h"
#include "core/model/participant.h"
#include "core/model/raw_value.h"
#include "core/model/record_hash.h"

namespace vellumark {

// Describes a call as a plain value that can be compared and hashed, with a direction that
// converts to text and back. Equality and hashing both go through RecordHash.
enum class CallDirection {
    incoming,
    outgoing,
    missed,
};

std::string_view rawValue(CallDirection direction);
// Gives nothing unless the text matches a word exactly, so "missed" is found but "Missed" is not.
template <> std::optional<CallDirection> fromRawValue<CallDirection>(std::string_view raw);

struct Call {
    std::string id;
    // When the call started.
    Date date;
    // Length in seconds.
    double duration = 0.0;
    CallDirection direction = CallDirection::incoming;
    // The other party.
    Participant participant;
    // The call service name as the reader words it.
    std::string service;

    // Pairs each member with its name; a new member needs an entry here too.
    static constexpr auto fieldList() {
        return std::tuple{RecordHash::field("id", &Call::id),
                          RecordHash::field("date", &Call::date),
                          RecordHash::field("duration", &Call::duration),
                          RecordHash::field("direction", &Call::direction),
                          RecordHash::field("participant", &Call::participant),
                          RecordHash::field("service", &Call::service)};
    }
    friend bool operator==(const Call& lhs, const Call& rhs) {
        return RecordHash::equalRecords(lhs, rhs);
    }
};

} // namespace vellumark

// Lets a Call be a key in unordered containers, where calls that compare equal must also hash
// alike.
template <> struct std::hash<vellumark::Call> {
    std::size_t operator()(const vellumark::Call& c) const noexcept {
        return vellumark::RecordHash::hashRecord(c);
    }
};
