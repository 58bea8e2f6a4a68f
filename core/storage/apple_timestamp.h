// Moments stored by the databases we read: counts from 2001-01-01 00:00:00 UTC in seconds or
// nanoseconds, accepted only within a plausible range so that a damaged value never becomes a
// date in the exhibit.
#pragma once

#include <cstdint>
#include <optional>

#include "core/base/date.h"

namespace vellumark {

namespace AppleTimestamp {

// A magnitude above this counts nanoseconds.
inline constexpr double nanosecondThreshold = 1e11;
inline constexpr double nanosecondsPerSecond = 1e9;
// 1970-01-01 00:00:00 UTC and 2102-01-02 00:00:00 UTC, both accepted.
inline constexpr double earliestAccepted = -978307200.0;
inline constexpr double latestAccepted = 3187296000.0;

std::optional<Date> date(std::optional<double> value);
// For columns where 0 means "never".
std::optional<Date> dateIgnoringZero(std::optional<double> value);
std::optional<Date> dateFromInteger(std::optional<std::int64_t> value);

} // namespace AppleTimestamp

// The number when it is finite and between 0 and the maximum, both included.
std::optional<double> boundedSeconds(std::optional<double> value, double maximum);

} // namespace vellumark
