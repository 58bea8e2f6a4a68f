// Conversion of stored reference-date counts to dates.
#include "core/storage/apple_timestamp.h"

#include <cmath>

namespace vellumark {
namespace AppleTimestamp {

std::optional<Date> date(std::optional<double> value) {
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    double seconds = *value;
    // The magnitude is compared, so counts before 2001 are scaled too: 7e17 becomes 7e8 seconds,
    // while exactly 1e11 stays in seconds and fails the range check below.
    if (std::fabs(seconds) > nanosecondThreshold)
        seconds /= nanosecondsPerSecond;
    if (seconds < earliestAccepted || seconds > latestAccepted)
        return std::nullopt;
    return Date(seconds);
}

std::optional<Date> dateIgnoringZero(std::optional<double> value) {
    // Tested before the conversion, which would turn 0 into 2001-01-01 00:00:00 UTC.
    if (value && *value == 0.0)
        return std::nullopt;
    return date(value);
}

std::optional<Date> dateFromInteger(std::optional<std::int64_t> value) {
    if (!value)
        return std::nullopt;
    return dateIgnoringZero(static_cast<double>(*value));
}

} // namespace AppleTimestamp

std::optional<double> boundedSeconds(std::optional<double> value, double maximum) {
    // NaN compares false with both bounds, so without the finite check it would be returned.
    if (!value || !std::isfinite(*value) || *value < 0.0 || *value > maximum)
        return std::nullopt;
    return *value;
}

} // namespace vellumark
