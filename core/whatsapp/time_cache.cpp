// Wall-clock dates to instants in a zone: a time in the hour the clocks skip moves past the gap;
// a time in an hour that happens twice is read as the first of the two.
#include "core/whatsapp/detail/time_cache.h"

#include <unicode/locid.h>

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

// Turns a wall-clock date into an instant in one zone, asking ICU about the start of an hour and
// adding minutes and seconds by arithmetic. resolveDate tries the hour it used last, then the map
// of hours, then a calendar, and stores an hour that resolves under the key built here.
// laterOccurrence takes a date already resolved to its first occurrence and moves it to the
// second. Both share one TimeCache, which holds the zone, the calendars and the counts.
std::int64_t hourKey(CalendarKind kind, std::int64_t year, std::int64_t month, std::int64_t day,
                     std::int64_t hour) {
    // Each part has its own decimal digits: 31 March 2024 at hour 2 ends in 2024033102, with the
    // kind above those ten digits.
    return ((((static_cast<std::int64_t>(kind) * 10000 + year) * 100 + month) * 100 + day) * 100 +
            hour);
}

const char* localeFor(CalendarKind kind) {
    switch (kind) {
    case CalendarKind::islamic:
        return "en@calendar=islamic-umalqura";
    case CalendarKind::persian:
        return "en@calendar=persian";
    case CalendarKind::gregorian:
        break;
    }
    return "en@calendar=gregorian";
}

} // namespace

TimeCache::TimeCache(std::string_view identifier) : zoneIdentifier(identifier) {
    zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())))));
}

icu::Calendar* TimeCache::calendar(CalendarKind kind) {
    auto key = static_cast<std::int64_t>(kind);
    auto it = calendars.find(key);
    if (it != calendars.end())
        return it->second.get();
    UErrorCode status = U_ZERO_ERROR;
    // createInstance takes ownership of the zone it is given, so it gets a clone and the cache
    // keeps its own.
    std::unique_ptr<icu::Calendar> made(
        icu::Calendar::createInstance(zone->clone(), icu::Locale(localeFor(kind)), status));
    if (U_FAILURE(status) || !made)
        return nullptr;
    // The option for skipped times works only on a lenient calendar; resolveDate itself turns away
    // dates that do not exist.
    made->setLenient(true);
    made->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    // The default for a skipped time reads it with the offset before the change, which lands
    // one hour later on the clock: 02:30 on the night the clocks go forward becomes 03:30.
    made->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    icu::Calendar* raw = made.get();
    calendars.emplace(key, std::move(made));
    return raw;
}

std::optional<Date> resolveDate(CalendarKind kind, std::int64_t year, std::int64_t month,
                                std::int64_t day, std::int64_t hour, std::int64_t minute,
                                std::int64_t second, TimeCache& cache) {
    std::int64_t key = hourKey(kind, year, month, day, hour);
    double within = static_cast<double>(minute * 60 + second);
    if (key == cache.lastKey) {
        // The counters grow with each time read, not once per hour, so the cached paths add to
        // them too.
        cache.gaps += cache.lastStart.gap ? 1 : 0;
        cache.repeatedHourTimes += cache.lastRepeated ? 1 : 0;
        return Date::fromUnixSeconds(cache.lastStart.base + within);
    }
    if (auto it = cache.hours.find(key); it != cache.hours.end()) {
        cache.lastKey = key;
        cache.lastStart = it->second;
        cache.lastRepeated = cache.repeatedHours.contains(key);
        if (it->second.gap)
            ++cache.gaps;
        if (cache.repeatedHours.contains(key))
            ++cache.repeatedHourTimes;
        return Date::fromUnixSeconds(it->second.base + within);
    }
    icu::Calendar* calendar = cache.calendar(kind);
    if (!calendar)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The shared calendar still holds the last call's fields, including milliseconds, which set
    // does not touch.
    calendar->clear();
    calendar->set(static_cast<int32_t>(year), static_cast<int32_t>(month - 1),
                  static_cast<int32_t>(day), static_cast<int32_t>(hour), 0, 0);
    UDate instant = calendar->getTime(status);
    if (U_FAILURE(status))
        return std::nullopt;
    calendar->setTime(instant, status);
    int32_t readYear = calendar->get(UCAL_YEAR, status);
    int32_t readMonth = calendar->get(UCAL_MONTH, status) + 1;
    int32_t readDay = calendar->get(UCAL_DATE, status);
    int32_t readHour = calendar->get(UCAL_HOUR_OF_DAY, status);
    // A lenient calendar rolls 31 April over to 1 May, and this comparison refuses it. The hour is
    // not compared, since a skipped hour is accepted.
    if (U_FAILURE(status) || readYear != year || readMonth != month || readDay != day)
        return std::nullopt;
    // The base is the instant of minute 0: in an hour skipped from 02:00 to 03:00, 02:30 becomes
    // 03:00 plus 1800 seconds.
    HourStart start{instant / 1000.0, readHour != hour};
    if (start.gap) {
        ++cache.gaps;
    } else {
        int32_t raw = 0, dst = 0, rawLater = 0, dstLater = 0;
        cache.zone->getOffset(instant, false, raw, dst, status);
        cache.zone->getOffset(instant + 3'600'000.0, false, rawLater, dstLater, status);
        // When clocks go from 03:00 back to 02:00, the first 02:00 has an offset of 7200000 ms and
        // the instant an hour later 3600000, so the hour is a repeated one.
        if (U_SUCCESS(status) && rawLater + dstLater < raw + dst) {
            cache.repeatedHours.insert(key);
            ++cache.repeatedHourTimes;
        }
    }
    cache.hours.emplace(key, start);
    cache.lastKey = key;
    cache.lastStart = start;
    cache.lastRepeated = cache.repeatedHours.contains(key);
    return Date::fromUnixSeconds(start.base + within);
}

std::optional<Date> laterOccurrence(Date date, std::int64_t hour, std::int64_t minute,
                                    Date previous, TimeCache& cache) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    cache.zone->getOffset(date.icuDate(), false, raw, dst, status);
    if (U_FAILURE(status) || dst <= 0)
        return std::nullopt;
    // The saving is in milliseconds. At the change back, 02:30 plus 3600 seconds reads 02:30 again
    // and is returned; on an ordinary summer day 14:30 would read 15:30 and is refused below.
    Date later = date.addingSeconds(dst / 1000.0);
    if (later < previous)
        return std::nullopt;
    icu::Calendar* gregorian = cache.calendar(CalendarKind::gregorian);
    if (!gregorian)
        return std::nullopt;
    gregorian->setTime(later.icuDate(), status);
    int32_t laterHour = gregorian->get(UCAL_HOUR_OF_DAY, status);
    int32_t laterMinute = gregorian->get(UCAL_MINUTE, status);
    if (U_FAILURE(status) || laterHour != hour || laterMinute != minute)
        return std::nullopt;
    return later;
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser
