// A half-open range of offsets into a text, counted in UTF-16 code units: [lower, upper).
#pragma once

#include <cstdint>
#include <functional>

#include "core/model/record_hash.h"

namespace vellumark {

struct OffsetRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    std::int64_t length() const { return upper - lower; }
    bool isEmpty() const { return upper <= lower; }

    friend bool operator==(const OffsetRange&, const OffsetRange&) = default;
};

} // namespace vellumark

template <> struct std::hash<vellumark::OffsetRange> {
    std::size_t operator()(const vellumark::OffsetRange& r) const noexcept {
        return vellumark::recordhash::fields(r.lower, r.upper);
    }
};
