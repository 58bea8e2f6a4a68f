// Whole days in a chosen time zone: the date range the user restricts a conversation to, and the
// calendar days that an export's dates fall on. Every calendar here is Gregorian in the zone
// passed in; the user's own calendar and locale never enter.
#pragma once

#include <unicode/timezone.h>

#include "core/base/date.h"

namespace vellumark {

// A calendar day: extended Gregorian year (0 is 1 BC), month 1-12, day of the month.
struct DayComponents {
    int year = 1970;
    int month = 1;
    int day = 1;

    friend bool operator==(const DayComponents&, const DayComponents&) = default;
};

// A closed range of points in time: both bounds belong to it.
struct DayRange {
    Date lowerBound;
    Date upperBound;

    bool contains(Date date) const { return lowerBound <= date && date <= upperBound; }

    friend bool operator==(const DayRange&, const DayRange&) = default;
};

// A point in time that is not finite is read as 1970-01-01 00:00:00 UTC, so that no calendar is
// ever asked about one.
namespace DateRanges {

// From the first moment of the earlier day to the last representable moment before the day after
// the later one, whichever order the two points come in.
DayRange dayRange(Date first, Date second, const icu::TimeZone& zone);

DayComponents dayComponents(Date date, const icu::TimeZone& zone);

// Noon of the day in the zone; 1970-01-01 00:00:00 UTC when the components name no date the
// calendar can build (month outside 1-12, day outside 1-31, year beyond a million).
Date noonOfDay(const DayComponents& components, const icu::TimeZone& zone);

// Noon in `to` of the calendar day that `date` falls on in `from`.
Date sameDayInZone(Date date, const icu::TimeZone& from, const icu::TimeZone& to);

// The days that `first` and `second` fall on in `readIn`, as a range of whole days in `rangeZone`.
DayRange dayRangeAcrossZones(Date first, Date second, const icu::TimeZone& readIn,
                             const icu::TimeZone& rangeZone);

DayRange dayRangeOfDays(const DayComponents& first, const DayComponents& second,
                        const icu::TimeZone& zone);

} // namespace DateRanges
} // namespace vellumark
