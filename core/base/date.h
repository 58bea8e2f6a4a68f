// The point in time shared by every record: seconds since 2001-01-01 00:00:00 UTC as a double,
// with conversions to Unix time and to ICU's UDate (milliseconds since 1970).
#pragma once

#include <chrono>
#include <cmath>
#include <compare>
#include <cstddef>
#include <functional>
#include <limits>

namespace vellumark {

class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double unixEpochOffset = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double secondsSinceReferenceDate)
        : seconds_(secondsSinceReferenceDate) {}

    static constexpr Date fromUnixSeconds(double seconds) {
        return Date(seconds - unixEpochOffset);
    }
    static constexpr Date fromICU(double udateMilliseconds) {
        return fromUnixSeconds(udateMilliseconds / 1000.0);
    }
    // The current time of the system clock.
    static Date now() {
        auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
        return fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
    }
    static constexpr Date distantPast() { return Date(-63114076800.0); }

    constexpr double secondsSinceReferenceDate() const { return seconds_; }
    constexpr double unixSeconds() const { return seconds_ + unixEpochOffset; }
    constexpr double icuDate() const { return unixSeconds() * 1000.0; }

    constexpr Date addingSeconds(double interval) const { return Date(seconds_ + interval); }
    constexpr double secondsSince(Date other) const { return seconds_ - other.seconds_; }

    // The largest representable point in time strictly before this one.
    Date nextDown() const {
        return Date(std::nextafter(seconds_, -std::numeric_limits<double>::infinity()));
    }

    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date lhs, Date rhs) { return lhs.seconds_ <=> rhs.seconds_; }

private:
    double seconds_ = 0.0;
};

} // namespace vellumark

template <> struct std::hash<vellumark::Date> {
    std::size_t operator()(vellumark::Date date) const noexcept {
        // +0.0 and -0.0 compare equal, so they must hash alike.
        double seconds = date.secondsSinceReferenceDate();
        return std::hash<double>{}(seconds == 0.0 ? 0.0 : seconds);
    }
};
