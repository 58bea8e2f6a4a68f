// Cancellation travels as a std::stop_token. A cancelled operation is not a failure: each
// component's error type carries a case of its own for it, and `Cancelled` is the value those
// cases hold or convert from.
#pragma once

#include <stop_token>

#include "core/base/expected.h"

namespace vellumark {

struct Cancelled {
    friend constexpr bool operator==(Cancelled, Cancelled) = default;
};

inline bool isCancelled(const std::stop_token& token) {
    return token.stop_requested();
}

// For loops that return early: `if (auto done = checkCancelled(token); !done) return ...;`
inline Expected<void, Cancelled> checkCancelled(const std::stop_token& token) {
    if (token.stop_requested())
        return Unexpected(Cancelled{});
    return {};
}

} // namespace vellumark
