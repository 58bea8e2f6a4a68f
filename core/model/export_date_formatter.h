// The date formats of an exhibit: English names and ASCII digits whatever the user's settings,
// times printed to the whole second in which they lie, and the line that names the export's zone.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "core/base/date.h"

namespace vellumark {

// The patterns of the four formatters that the PDF and the workbook share.
namespace ExportDatePatterns {
inline constexpr std::string_view timestamp = "EEE d MMM yyyy, HH:mm:ss zzz";
inline constexpr std::string_view day = "EEEE d MMMM yyyy";
inline constexpr std::string_view date = "d MMM yyyy";
inline constexpr std::string_view month = "MMMM yyyy";
} // namespace ExportDatePatterns

// A date formatter that drops the fraction of a second (towards the earlier second) before it
// formats, so 23:59:59.999 never prints as the next day. ICU formatters must not be used from two
// threads at once; this one serialises its own calls, and a copy is an independent formatter.
class WholeSecondDateFormatter {
public:
    // Takes ownership; a null formatter formats every date as the empty text.
    explicit WholeSecondDateFormatter(std::unique_ptr<icu::SimpleDateFormat> formatter);
    WholeSecondDateFormatter(const WholeSecondDateFormatter& other);
    WholeSecondDateFormatter& operator=(const WholeSecondDateFormatter& other);
    WholeSecondDateFormatter(WholeSecondDateFormatter&& other) noexcept;
    WholeSecondDateFormatter& operator=(WholeSecondDateFormatter&& other) noexcept;
    ~WholeSecondDateFormatter();

    // A point in time that is not finite gives the empty text: there is no second to print.
    std::string stringFromDate(Date date) const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<icu::SimpleDateFormat> formatter_;
};

// A formatter with the locale "en_US_POSIX", a Gregorian calendar, the zone and the pattern (a
// Unicode date format pattern, UTF-8). A pattern ICU rejects gives a formatter of empty texts.
WholeSecondDateFormatter makeExportDateFormatter(std::string_view pattern,
                                                 const icu::TimeZone& zone);

// "Europe/London (UTC+01:00)", or with several offsets (seconds east of UTC) "Europe/London
// (UTC+00:00 and UTC+01:00 occur in this export; each time shows its own zone)".
std::string timeZoneSummary(const std::set<int>& offsets, const icu::TimeZone& zone);

} // namespace vellumark
