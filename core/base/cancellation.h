// Cancellation travels as a std::stop_token passed down from whoever owns the work; long loops ask
// it at the intervals their work names. A cancelled operation is not a failure: each component's
// error type has a `cancelled` case of its own, and a higher component that wraps a lower error
// keeps that case, so a cancellation reads as one all the way up. `Cancelled` is the error of
// `checkCancelled`, for a step that has no error type of its own.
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
