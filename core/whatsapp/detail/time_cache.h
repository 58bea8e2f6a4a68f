// Per-parse cache of calendars and hour starts in the chosen zone, so that a long chat asks ICU
// roughly once per distinct hour. ICU calendars are not thread-safe: one cache per parse.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include "core/base/date.h"
#include "core/whatsapp/whatsapp_export_types.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

struct HourStart {
    double base = 0; // the hour's start, seconds since 1970
    bool gap = false;
};

struct TimeCache {
    explicit TimeCache(std::string_view zoneIdentifier);

    std::string zoneIdentifier;
    std::unique_ptr<icu::TimeZone> zone;
    std::unordered_map<std::int64_t, std::unique_ptr<icu::Calendar>> calendars;
    std::unordered_map<std::int64_t, HourStart> hours;
    std::int64_t gaps = 0;
    std::int64_t repeatedHourTimes = 0;
    std::unordered_set<std::int64_t> repeatedHours;

    // The hour looked up last: consecutive messages mostly share it.
    std::int64_t lastKey = -1;
    HourStart lastStart;
    bool lastRepeated = false;

    // The calendar of `kind` in the cache's zone, made on first use.
    icu::Calendar* calendar(CalendarKind kind);
};

std::optional<Date> resolveDate(CalendarKind kind, std::int64_t year, std::int64_t month,
                                std::int64_t day, std::int64_t hour, std::int64_t minute,
                                std::int64_t second, TimeCache& cache);
std::optional<Date> laterOccurrence(Date date, std::int64_t hour, std::int64_t minute,
                                    Date previous, TimeCache& cache);

} // namespace vellumark::WhatsApp::WhatsAppExportParser
