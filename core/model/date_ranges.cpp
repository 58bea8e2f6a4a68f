// Day arithmetic on ICU's Gregorian calendar. A day starts at its first existing moment: where a
// daylight-saving change skips midnight that is the moment of the change, and where it repeats
// midnight it is the first of the two.
#include "core/model/date_ranges.h"

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include <unicode/gregocal.h>
#include <unicode/locid.h>

namespace vellumark::DateRanges {

namespace {

constexpr double secondsPerDay = 86400.0;
constexpr int largestYear = 1'000'000;

std::unique_ptr<icu::GregorianCalendar> makeCalendar(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar =
        std::make_unique<icu::GregorianCalendar>(zone, icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    return calendar;
}

Date usable(Date date) {
    return std::isfinite(date.secondsSinceReferenceDate()) ? date : Date::fromUnixSeconds(0);
}

bool buildable(const DayComponents& day) {
    return day.year >= -largestYear && day.year <= largestYear && day.month >= 1 &&
           day.month <= 12 && day.day >= 1 && day.day <= 31;
}

std::optional<DayComponents> componentsOn(icu::Calendar& calendar, Date date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(usable(date).icuDate(), status);
    DayComponents day;
    day.year = calendar.get(UCAL_EXTENDED_YEAR, status);
    day.month = calendar.get(UCAL_MONTH, status) + 1;
    day.day = calendar.get(UCAL_DATE, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return day;
}

// The moment `hour`:00 of the day, or none when the calendar cannot build it.
std::optional<Date> momentOf(icu::Calendar& calendar, const DayComponents& day, int hour) {
    if (!buildable(day)) {
        return std::nullopt;
    }
    calendar.clear();
    calendar.set(UCAL_EXTENDED_YEAR, day.year);
    calendar.set(UCAL_MONTH, day.month - 1);
    calendar.set(UCAL_DATE, day.day);
    calendar.set(UCAL_HOUR_OF_DAY, hour);
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar.getTime(status);
    if (U_FAILURE(status) || !std::isfinite(millis)) {
        return std::nullopt;
    }
    return Date::fromICU(millis);
}

std::optional<Date> startOfDay(icu::Calendar& calendar, Date date) {
    auto day = componentsOn(calendar, date);
    if (!day) {
        return std::nullopt;
    }
    return momentOf(calendar, *day, 0);
}

// The first moment of the day after `day`. Taken from the next day's own start rather than by
// adding a day to this day's start, which would overshoot by an hour after a skipped midnight.
std::optional<Date> startOfNextDay(icu::Calendar& calendar, const DayComponents& day) {
    auto start = momentOf(calendar, day, 0);
    if (!start) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(start->icuDate(), status);
    calendar.add(UCAL_DATE, 1, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    auto next = componentsOn(calendar, Date::fromICU(calendar.getTime(status)));
    if (!next || U_FAILURE(status)) {
        return std::nullopt;
    }
    return momentOf(calendar, *next, 0);
}

} // namespace

DayRange dayRange(Date first, Date second, const icu::TimeZone& zone) {
    first = usable(first);
    second = usable(second);
    if (second < first) {
        std::swap(first, second);
    }
    auto calendar = makeCalendar(zone);
    if (!calendar) {
        // Without a calendar the days are read in UTC.
        const double lower = std::floor(first.secondsSinceReferenceDate() / secondsPerDay);
        const double upper = std::floor(second.secondsSinceReferenceDate() / secondsPerDay) + 1;
        return {Date(lower * secondsPerDay), Date(upper * secondsPerDay).nextDown()};
    }
    const Date lower = startOfDay(*calendar, first).value_or(first);
    const Date lastStart = startOfDay(*calendar, second).value_or(second);
    std::optional<Date> next;
    if (auto lastDay = componentsOn(*calendar, second)) {
        next = startOfNextDay(*calendar, *lastDay);
    }
    if (!next || *next <= lastStart) {
        next = lastStart.addingSeconds(secondsPerDay);
    }
    return {lower, next->nextDown()};
}

DayComponents dayComponents(Date date, const icu::TimeZone& zone) {
    auto calendar = makeCalendar(zone);
    if (!calendar) {
        return {};
    }
    return componentsOn(*calendar, date).value_or(DayComponents{});
}

Date noonOfDay(const DayComponents& components, const icu::TimeZone& zone) {
    const Date fallback = Date::fromUnixSeconds(0);
    auto calendar = makeCalendar(zone);
    if (!calendar) {
        return fallback;
    }
    return momentOf(*calendar, components, 12).value_or(fallback);
}

Date sameDayInZone(Date date, const icu::TimeZone& from, const icu::TimeZone& to) {
    return noonOfDay(dayComponents(date, from), to);
}

DayRange dayRangeAcrossZones(Date first, Date second, const icu::TimeZone& readIn,
                             const icu::TimeZone& rangeZone) {
    return dayRange(sameDayInZone(first, readIn, rangeZone),
                    sameDayInZone(second, readIn, rangeZone), rangeZone);
}

DayRange dayRangeOfDays(const DayComponents& first, const DayComponents& second,
                        const icu::TimeZone& zone) {
    return dayRange(noonOfDay(first, zone), noonOfDay(second, zone), zone);
}

} // namespace vellumark::DateRanges
