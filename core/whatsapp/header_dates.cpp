// Reading the dates of the parse pass: each header's numbers under the chosen order, its year in
// the chosen calendar, its hour by its day-period word, and its instant in the chosen zone.
#include <cstdlib>
#include <unordered_map>

#include "core/whatsapp/detail/parse_steps.h"
#include "core/whatsapp/detail/parser_text.h"
#include "core/whatsapp/detail/time_cache.h"
#include "core/whatsapp/whatsapp_export_parser.h"

namespace vellumark::WhatsApp::WhatsAppExportParser {

namespace {

using Order = WhatsAppDateOrder;
using WhatsAppDetail::DateReading;
using WhatsAppDetail::UnreadHeader;

// Turns scanned headers into dated records, one at a time and in file order. For each header
// readDates picks the number fields by the chosen order, reads the year and its calendar, narrows
// the hour, and resolves an instant through one shared TimeCache. A header that fails a step joins
// the lines set aside, and its text later stays with the message before it. The previous instant
// carries over from header to header, so the order of reading affects the result. dateNotes runs
// afterwards and words the counts gathered on the way.
struct Fields {
    std::int64_t year = 0, month = 0, day = 0;
    std::int32_t yearNumber = 0;
    std::uint8_t yearDigits = 0;
};

std::optional<Fields> fieldsByOrder(const Candidate& c, Order order) {
    Fields f;
    if (order == Order::yearMonthDay) {
        // With the year first, a number below 32 is accepted only when written with two digits:
        // 24/5/1 is read as year 24, while 5/1/24 is refused because 5 looks like a day or month.
        if (c.d1 <= 3 && c.n1 < 32 && c.d1 != 2)
            return std::nullopt;
        f.yearNumber = c.n1;
        f.yearDigits = c.d1;
        f.month = c.n2;
        f.day = c.n3;
        return f;
    }
    // Here the first number must be able to be a day or month. A one-digit year is accepted only
    // with an era letter, so R4 passes and a plain 3/12/5 does not.
    if (c.d1 > 3 || c.n1 > 31 || (c.d3 == 1 && c.era == 0))
        return std::nullopt;
    f.yearNumber = c.n3;
    f.yearDigits = c.d3;
    // 3/4/2024 is 3 April with the day first and 4 March with the month first.
    f.day = order == Order::dayMonthYear ? c.n1 : c.n2;
    f.month = order == Order::dayMonthYear ? c.n2 : c.n1;
    return f;
}

// The hour as the clock reads it: a day-period word narrows the hours the written one may mean;
// nothing when the word has no answer or the hour fits none of them.
std::optional<std::int64_t>
clockHour(const Candidate& c, const std::unordered_map<std::string, std::uint32_t>& answers) {
    std::int64_t hour = c.hour;
    if (c.ampm.isPeriod() || c.ampm.isUnknown()) {
        std::uint32_t mask;
        if (c.ampm.isPeriod()) {
            mask = c.ampm.mask;
        } else {
            // The lookup uses the word exactly as written, the same key readDates stores the
            // user's answers under.
            auto answer = answers.find(c.ampm.word.str());
            if (answer == answers.end())
                return std::nullopt;
            mask = answer->second;
        }
        HourResolution r = resolveHour(hour, mask);
        if (r.failed)
            return std::nullopt;
        hour = r.hour;
    }
    // Headers without a day-period word skip the mask, so this is the check that refuses an hour
    // such as 24 for them.
    if (hour > 23 || hour < 0)
        return std::nullopt;
    return hour;
}

// The Gregorian year of an instant read in another calendar; nothing when ICU cannot say.
std::optional<std::int64_t> gregorianYearOf(Date instant, TimeCache& cache) {
    icu::Calendar* gregorian = cache.calendar(CalendarKind::gregorian);
    if (!gregorian)
        return std::nullopt;
    // ICU calls do nothing once the status holds a failure, so one check after both calls is
    // enough.
    UErrorCode status = U_ZERO_ERROR;
    gregorian->setTime(instant.icuDate(), status);
    std::int64_t year = gregorian->get(UCAL_EXTENDED_YEAR, status);
    if (U_FAILURE(status))
        return std::nullopt;
    return year;
}

// The note saying how a Gregorian header's year was converted, if it was.
std::optional<std::string> gregorianCalendarNote(const Candidate& c, const YearReading& year,
                                                 const WhatsAppParseOptions& options,
                                                 const WhatsAppRawChat& raw) {
    // The year's place is judged from the numbers alone: 2567/1/5 has it first, 5/1/2567 has it
    // last.
    bool firstIsYear = !(c.d1 <= 3 && c.n1 < 32);
    std::int64_t written = firstIsYear ? c.n1 : c.n3;
    std::int64_t writtenDigits = firstIsYear ? c.d1 : c.d3;
    if (c.era != 0) {
        return "The dates in this file use Japanese era years (such as R4). Vellumark converted "
               "them to Gregorian years.";
    }
    // The automatic range must stay the same as the one in readYear, or the note would describe a
    // conversion that did not happen.
    if (options.calendar == WhatsAppCalendarChoice::buddhist ||
        (options.calendar == WhatsAppCalendarChoice::automatic && written >= 2501 &&
         written <= 2699)) {
        return "The dates in this file use Buddhist Era years (543 more than the Gregorian "
               "year). Vellumark converted them to Gregorian years.";
    }
    // This mirrors the two-digit branch of readYear: 67 is reported as 2567 and as the year 2024.
    if (options.calendar == WhatsAppCalendarChoice::automatic && raw.buddhistTwoDigitYears &&
        writtenDigits == 2 && written >= 52) {
        std::string digits = ParserText::decimal(written);
        return WhatsAppDetail::pieces(
            {"The years in this file have two digits and read as far in the future (such as ",
             digits, "), so they were read as Buddhist Era years (25", digits, " is the year ",
             ParserText::decimal(year.year),
             "). If that is wrong, set the format by hand when importing."});
    }
    return std::nullopt;
}

} // namespace

std::string slashDate(std::int64_t a, std::int64_t b, std::int64_t c) {
    return ParserText::decimal(a) + "/" + ParserText::decimal(b) + "/" + ParserText::decimal(c);
}

// An explicit calendar choice settles the year before era letters or automatic ranges are looked
// at. Persian and Hijri years are returned in their own calendar, so callers must look at the kind
// before comparing the year with Gregorian limits.
YearReading readYear(std::int32_t number, std::uint8_t digits, const WhatsAppParseOptions& options,
                     const Candidate& candidate, const WhatsAppRawChat& raw) {
    std::int64_t n = number;
    bool isShort = digits < 3;
    switch (options.calendar) {
    case WhatsAppCalendarChoice::gregorian:
        return {isShort ? n + 2000 : n, CalendarKind::gregorian};
    case WhatsAppCalendarChoice::buddhist:
        // 67 becomes 2567 and then 2024; a full 2567 gives 2024 as well.
        return {(isShort ? n + 2500 : n) - 543, CalendarKind::gregorian};
    case WhatsAppCalendarChoice::hijri:
        return {isShort ? n + 1400 : n, CalendarKind::islamic};
    case WhatsAppCalendarChoice::persian:
        return {isShort ? n + 1300 : n, CalendarKind::persian};
    case WhatsAppCalendarChoice::automatic:
        break;
    }
    // Each offset is the Gregorian year before the era's first year, so R4 is 2022 and H31 is
    // 2019. Eras come before the short-year rule, which would make R4 the year 2004.
    switch (candidate.era) {
    case 0:
        break;
    case 'H':
        return {n + 1988, CalendarKind::gregorian};
    case 'R':
        return {n + 2018, CalendarKind::gregorian};
    case 'S':
        return {n + 1925, CalendarKind::gregorian};
    case 'T':
        return {n + 1911, CalendarKind::gregorian};
    default:
        return {n + 1867, CalendarKind::gregorian};
    }
    // 1957 is 2500 less 543. With the flag set, 67 is 2024 and 51 is still 2051; without it, 67 is
    // 2067.
    if (isShort)
        return {(raw.buddhistTwoDigitYears && n >= 52) ? n + 1957 : n + 2000,
                CalendarKind::gregorian};
    if (n >= 2501 && n <= 2699)
        return {n - 543, CalendarKind::gregorian};
    // The Persian and Hijri ranges meet at 1409 and 1410 without overlapping: 1403 is read as
    // Persian, 1445 as Hijri.
    if (n >= 1368 && n <= 1409)
        return {n, CalendarKind::persian};
    if (n >= 1410 && n <= 1500)
        return {n, CalendarKind::islamic};
    return {n, CalendarKind::gregorian};
}

} // namespace vellumark::WhatsApp::WhatsAppExportParser

namespace vellumark::WhatsAppDetail {

using namespace WhatsApp::WhatsAppExportParser;

Expected<DateReading, WhatsAppImportError>
readDates(WorkingHeaders working, const WhatsAppRawChat& raw, const WhatsAppParseOptions& options,
          WhatsAppDateOrder order, const std::stop_token& stop) {
    DateReading reading;
    reading.setAside = std::move(working.setAside);
    TimeCache cache(options.timeZone);
    // The first header can never be earlier than this, so it is not tested for a repeated hour.
    Date previous = Date::distantPast();
    // Day-period answers as masks, looked up by the word as written.
    std::unordered_map<std::string, std::uint32_t> answerMasks;
    for (const auto& [word, choice] : options.dayPeriods)
        answerMasks.emplace(word, hourMask(choice));

    // One header's date; a header that cannot be read joins the lines set aside.
    auto readOne = [&](const Candidate& c) {
        auto fail = [&] {
            // These entries land behind the ones already set aside, out of file order; parseChat
            // sorts the list before it builds items.
            reading.setAside.push_back(UnreadHeader{c.lineStart, c.line});
            ++reading.invalid;
        };
        auto implausible = [&](std::int64_t year) {
            // Only the first such year is kept. parseChat reports it when no header at all could
            // be dated.
            if (!reading.firstImplausibleYear)
                reading.firstImplausibleYear = year;
            fail();
        };
        auto fields = fieldsByOrder(c, order);
        if (!fields) {
            fail();
            return;
        }
        YearReading year = readYear(fields->yearNumber, fields->yearDigits, options, c, raw);
        // Only Gregorian years can be checked yet. A Persian 1403 would fail these limits, so
        // other calendars are checked after conversion.
        if (year.kind == CalendarKind::gregorian && (year.year < 1990 || year.year > 2200)) {
            implausible(year.year);
            return;
        }
        // This bounds the day at 31 whatever the month; 31 April passes here and goes on to
        // resolveDate.
        if (fields->month < 1 || fields->month > 12 || fields->day < 1 || fields->day > 31) {
            fail();
            return;
        }
        std::optional<std::int64_t> hour = clockHour(c, answerMasks);
        if (!hour) {
            fail();
            return;
        }
        std::int64_t second = c.second < 0 ? 0 : c.second;
        auto instant = resolveDate(year.kind, year.year, fields->month, fields->day, *hour,
                                   c.minute, second, cache);
        if (!instant) {
            fail();
            return;
        }
        // A time earlier than the one before it may belong to the second pass of an hour the
        // clocks repeated, as 02:10 after 02:50. If no later occurrence is found, the earlier
        // instant stays, so the resolved dates are not necessarily ascending.
        if (*instant < previous) {
            if (auto later = laterOccurrence(*instant, *hour, c.minute, previous, cache)) {
                instant = later;
                ++reading.reordered;
            }
        }
        if (year.kind != CalendarKind::gregorian) {
            std::optional<std::int64_t> gregorianYear = gregorianYearOf(*instant, cache);
            if (!gregorianYear || *gregorianYear < 1990 || *gregorianYear > 2200) {
                implausible(year.year);
                return;
            }
            reading.calendarNotes.insert(
                year.kind == CalendarKind::persian
                    ? "The dates in this file are written in the Persian (Solar Hijri) calendar. "
                      "Vellumark converted them to Gregorian dates."
                    : "The dates in this file are written in the Hijri (Umm al-Qura) calendar. "
                      "Vellumark converted them to Gregorian dates.");
        } else if (auto note = gregorianCalendarNote(c, year, options, raw)) {
            reading.calendarNotes.insert(std::move(*note));
        }
        // Set only on success, so a header that was set aside does not influence how the next one
        // is placed.
        previous = *instant;
        // Offsets and line numbers are narrowed to 32 bits, which holds for texts under 2 GiB. The
        // last value records that no seconds were written, since the instant itself then shows
        // zero.
        reading.resolved.push(
            {static_cast<std::int32_t>(c.lineStart), static_cast<std::int32_t>(c.bodyStart),
             static_cast<std::int32_t>(c.prevLineEnd), static_cast<std::int32_t>(c.line), *instant,
             c.cls, c.leadingMark, c.second < 0});
    };
    std::size_t seen = 0;
    for (const Candidate* c : working.headers) {
        if (seen++ % parseCancelCheckInterval == 0 && stop.stop_requested())
            return Unexpected(WhatsAppImportError::cancelled());
        readOne(*c);
    }
    // workingHeaders fills either the pointer list or this one, and sets the key together with
    // this one, so the key is present whenever the loop body runs. Headers of other formats were
    // already set aside there and are skipped without being counted again.
    for (const Candidate& c : working.dominant) {
        if (formatKey(c) != *working.dominantKey)
            continue;
        if (seen++ % parseCancelCheckInterval == 0 && stop.stop_requested())
            return Unexpected(WhatsAppImportError::cancelled());
        readOne(c);
    }
    // The cache counts these while dates are resolved, so they are copied after the last header.
    reading.gaps = cache.gaps;
    reading.repeatedHourTimes = cache.repeatedHourTimes;
    return reading;
}

std::vector<std::string> dateNotes(const DateReading& reading, WhatsAppDateOrder order,
                                   std::string_view zoneIdentifier) {
    std::vector<std::string> notes;
    // Counts only headers that failed in readDates, not those workingHeaders set aside for their
    // format.
    if (reading.invalid >= 1) {
        notes.push_back(
            pieces({ParserText::decimal(reading.invalid),
                    " line(s) that look like a date but are not valid under ",
                    WhatsApp::pattern(order), " were read as part of the message before them."}));
    }
    notes.insert(notes.end(), reading.calendarNotes.begin(), reading.calendarNotes.end());
    if (reading.gaps >= 1) {
        notes.push_back(pieces({ParserText::decimal(reading.gaps),
                                " time(s) in this chat fall into an hour that does not exist in ",
                                zoneIdentifier,
                                " on that date (the clocks moved forward). They were set one hour "
                                "later. This often means the chat was written in another time "
                                "zone: check the zone chosen when importing."}));
    }
    // Reordered times have their own note below. With 5 repeated and 2 reordered, this note says 3
    // and the next says 2.
    if (reading.repeatedHourTimes - reading.reordered > 0) {
        notes.push_back(pieces({ParserText::decimal(reading.repeatedHourTimes - reading.reordered),
                                " time(s) in this chat fall into an hour that happens twice in ",
                                zoneIdentifier,
                                " (the clocks moved back) and the file does not say which. They "
                                "were read as the first of the two, so the real moment may be one "
                                "hour later."}));
    }
    if (reading.reordered >= 1) {
        notes.push_back(pieces({ParserText::decimal(reading.reordered),
                                " time(s) in this chat fall into an hour that happens twice in ",
                                zoneIdentifier,
                                " (the clocks moved back). They were placed after the message "
                                "above them, in the order of the file."}));
    }
    return notes;
}

} // namespace vellumark::WhatsAppDetail
