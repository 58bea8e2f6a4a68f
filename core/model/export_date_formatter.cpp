// Dates printed through ICU in the en_US_POSIX locale on the Gregorian calendar, floored to the
// whole second; a formatter is shared between threads under its own lock. The zone line names
// the zone and, when the export's times fall in several offsets, each of them.
#include "core/model/export_date_formatter.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace vellumark {

namespace {

// Formats dates through a wrapper that owns one ICU formatter or none, and words the line naming
// an export's time zone. makeExportDateFormatter hands the wrapper null when ICU reports a failed
// setup, and moving from a wrapper leaves null too; stringFromDate turns that state into empty
// text. Copies clone the ICU object, so each mutex guards only its own wrapper's pointer.
std::unique_ptr<icu::SimpleDateFormat> clone(const std::unique_ptr<icu::SimpleDateFormat>& from) {
    if (!from) {
        return nullptr;
    }
    return std::unique_ptr<icu::SimpleDateFormat>(from->clone());
}

std::string offsetText(int offsetSeconds) {
    // The sign is printed separately, so the division works on a positive number. For -12600 the
    // hours are 3 and the minutes 210 - 180 = 30, giving "UTC-03:30"; leftover seconds are
    // dropped.
    const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(offsetSeconds));
    const std::int64_t hours = magnitude / 3600;
    const std::int64_t minutes = magnitude / 60 - hours * 60;
    return fmt::format("UTC{}{:02d}:{:02d}", offsetSeconds >= 0 ? '+' : '-', hours, minutes);
}

std::string identifierOf(const icu::TimeZone& zone) {
    icu::UnicodeString identifier;
    zone.getID(identifier);
    std::string text;
    identifier.toUTF8String(text);
    return text;
}

} // namespace

WholeSecondDateFormatter::WholeSecondDateFormatter(std::unique_ptr<icu::SimpleDateFormat> formatter)
    : formatter_(std::move(formatter)) {}

WholeSecondDateFormatter::WholeSecondDateFormatter(const WholeSecondDateFormatter& other) {
    std::lock_guard lock(other.mutex_);
    formatter_ = clone(other.formatter_);
}

WholeSecondDateFormatter&
WholeSecondDateFormatter::operator=(const WholeSecondDateFormatter& other) {
    if (this == &other) {
        return *this;
    }
    // The clone is made under the other lock and stored under this one. The two are never held
    // together, so opposite assignments on two threads cannot deadlock.
    std::unique_ptr<icu::SimpleDateFormat> copy;
    {
        std::lock_guard lock(other.mutex_);
        copy = clone(other.formatter_);
    }
    std::lock_guard lock(mutex_);
    formatter_ = std::move(copy);
    return *this;
}

WholeSecondDateFormatter::WholeSecondDateFormatter(WholeSecondDateFormatter&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    formatter_ = std::move(other.formatter_);
}

WholeSecondDateFormatter&
WholeSecondDateFormatter::operator=(WholeSecondDateFormatter&& other) noexcept {
    if (this == &other) {
        return *this;
    }
    // Both pointers change here, so both locks are needed; scoped_lock takes them without risk of
    // deadlock.
    std::scoped_lock lock(mutex_, other.mutex_);
    formatter_ = std::move(other.formatter_);
    return *this;
}

WholeSecondDateFormatter::~WholeSecondDateFormatter() = default;

std::string WholeSecondDateFormatter::stringFromDate(Date date) const {
    const double seconds = date.secondsSinceReferenceDate();
    if (!std::isfinite(seconds)) {
        return {};
    }
    // Floor goes to the earlier second on both sides of zero: -0.5 becomes -1, where truncation
    // would give 0.
    const Date wholeSecond(std::floor(seconds));
    icu::UnicodeString formatted;
    {
        // The null test and the use share one lock, since an assignment on another thread may
        // replace the pointer.
        std::lock_guard lock(mutex_);
        if (!formatter_) {
            return {};
        }
        formatter_->format(wholeSecond.icuDate(), formatted);
    }
    std::string text;
    formatted.toUTF8String(text);
    return text;
}

WholeSecondDateFormatter makeExportDateFormatter(std::string_view pattern,
                                                 const icu::TimeZone& zone) {
    const icu::Locale locale("en_US_POSIX");
    UErrorCode status = U_ZERO_ERROR;
    const auto unicodePattern = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    auto formatter = std::make_unique<icu::SimpleDateFormat>(unicodePattern, locale, status);
    if (U_FAILURE(status)) {
        return WholeSecondDateFormatter(nullptr);
    }
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, locale, status);
    if (U_FAILURE(status)) {
        return WholeSecondDateFormatter(nullptr);
    }
    // The formatter takes ownership of the calendar, hence release(). The zone is set afterwards
    // because it applies to the calendar then in place.
    formatter->adoptCalendar(calendar.release());
    formatter->setTimeZone(zone);
    return WholeSecondDateFormatter(std::move(formatter));
}

// The set yields distinct offsets, in seconds, in ascending order. With 3600 and 7200 in
// Europe/Berlin the text starts "Europe/Berlin (UTC+01:00 and UTC+02:00 occur".
std::string timeZoneSummary(const std::set<int>& offsets, const icu::TimeZone& zone) {
    const std::string identifier = identifierOf(zone);
    if (offsets.empty()) {
        return identifier;
    }
    std::vector<std::string> texts;
    for (int offset : offsets) {
        texts.push_back(offsetText(offset));
    }
    if (texts.size() == 1) {
        return fmt::format("{} ({})", identifier, texts.front());
    }
    std::string list;
    // Stops before the last offset, which the final format joins with "and".
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        if (i > 0) {
            list += ", ";
        }
        list += texts[i];
    }
    return fmt::format("{} ({} and {} occur in this export; each time shows its own zone)",
                       identifier, list, texts.back());
}

} // namespace vellumark
