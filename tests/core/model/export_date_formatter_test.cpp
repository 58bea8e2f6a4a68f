// Tests of the exhibit's date formats: English whatever the locale, floored to the second, and
// the time zone summary line.
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "core/model/export_date_formatter.h"

namespace vellumark {
namespace {

// A UTC moment from its calendar fields, computed without any calendar library.
Date utc(int year, int month, int day, int hour = 0, int minute = 0, double second = 0) {
    const int y = month <= 2 ? year - 1 : year;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const double days = era * 146097.0 + dayOfEra - 719468.0;
    return Date::fromUnixSeconds(days * 86400.0 + hour * 3600.0 + minute * 60.0 + second);
}

std::unique_ptr<icu::TimeZone> zone(const std::string& identifier) {
    return std::unique_ptr<icu::TimeZone>(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
}

struct FormatCase {
    std::string name;
    std::string_view pattern;
    std::string zone;
    Date date;
    std::string expected;
};

// The short zone names are what ICU's English data gives for "zzz": abbreviations only where the
// data has them (North America, UTC), otherwise the offset from GMT.
TEST(ExportDateFormatterTest, ExportPatternsInEnglishWithShortZoneNames) {
    const std::vector<FormatCase> cases = {
        {"London summer", ExportDatePatterns::timestamp, "Europe/London",
         utc(2024, 7, 1, 13, 5, 9.999), "Mon 1 Jul 2024, 14:05:09 GMT+1"},
        {"London winter", ExportDatePatterns::timestamp, "Europe/London",
         utc(2024, 1, 1, 13, 5, 9.999), "Mon 1 Jan 2024, 13:05:09 GMT"},
        {"New York, last moment of the year", ExportDatePatterns::timestamp, "America/New_York",
         utc(2024, 1, 1, 4, 59, 59.999), "Sun 31 Dec 2023, 23:59:59 EST"},
        {"New York summer", ExportDatePatterns::timestamp, "America/New_York",
         utc(2024, 7, 1, 4, 59, 59.999), "Mon 1 Jul 2024, 00:59:59 EDT"},
        {"Los Angeles summer", ExportDatePatterns::timestamp, "America/Los_Angeles",
         utc(2024, 7, 1, 12), "Mon 1 Jul 2024, 05:00:00 PDT"},
        {"Berlin summer", ExportDatePatterns::timestamp, "Europe/Berlin", utc(2024, 7, 1, 12),
         "Mon 1 Jul 2024, 14:00:00 GMT+2"},
        {"Berlin winter", ExportDatePatterns::timestamp, "Europe/Berlin", utc(2024, 1, 1, 12),
         "Mon 1 Jan 2024, 13:00:00 GMT+1"},
        {"Kolkata", ExportDatePatterns::timestamp, "Asia/Kolkata", utc(2024, 7, 1, 12),
         "Mon 1 Jul 2024, 17:30:00 GMT+5:30"},
        {"UTC", ExportDatePatterns::timestamp, "UTC", utc(2024, 7, 1, 12),
         "Mon 1 Jul 2024, 12:00:00 UTC"},
        {"day heading", ExportDatePatterns::day, "America/New_York", utc(2024, 3, 10, 16),
         "Sunday 10 March 2024"},
        {"date", ExportDatePatterns::date, "America/New_York", utc(2024, 3, 10, 16), "10 Mar 2024"},
        {"month", ExportDatePatterns::month, "America/New_York", utc(2024, 3, 10, 16),
         "March 2024"},
        {"day heading of a moment just before local midnight", ExportDatePatterns::day,
         "Europe/Berlin", utc(2024, 3, 30, 22, 59, 59.999), "Saturday 30 March 2024"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto timeZone = zone(testCase.zone);
        const auto formatter = makeExportDateFormatter(testCase.pattern, *timeZone);
        EXPECT_EQ(formatter.stringFromDate(testCase.date), testCase.expected);
    }
}

TEST(ExportDateFormatterTest, FloorsToTheSecondAlsoBeforeTheReferenceDate) {
    constexpr std::string_view pattern = "yyyy-MM-dd HH:mm:ss";
    struct Case {
        double seconds;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0.0, "2001-01-01 00:00:00"},        {-0.0, "2001-01-01 00:00:00"},
        {0.999, "2001-01-01 00:00:00"},      {1.0, "2001-01-01 00:00:01"},
        {-0.001, "2000-12-31 23:59:59"},     {-0.5, "2000-12-31 23:59:59"},
        {-1.0, "2000-12-31 23:59:59"},       {-1.001, "2000-12-31 23:59:58"},
        {86399.9999, "2001-01-01 23:59:59"}, {-978307200.5, "1969-12-31 23:59:59"},
    };
    const auto utcZone = zone("UTC");
    const auto formatter = makeExportDateFormatter(pattern, *utcZone);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.seconds);
        EXPECT_EQ(formatter.stringFromDate(Date(testCase.seconds)), testCase.expected);
    }
}

TEST(ExportDateFormatterTest, MomentsThatAreNotFiniteGiveTheEmptyText) {
    const auto utcZone = zone("UTC");
    const auto formatter = makeExportDateFormatter("yyyy", *utcZone);
    EXPECT_EQ(formatter.stringFromDate(Date(std::numeric_limits<double>::quiet_NaN())), "");
    EXPECT_EQ(formatter.stringFromDate(Date(std::numeric_limits<double>::infinity())), "");
    EXPECT_EQ(formatter.stringFromDate(Date(-std::numeric_limits<double>::infinity())), "");
}

TEST(ExportDateFormatterTest, IgnoresTheDefaultLocaleAndCopiesIndependently) {
    const icu::Locale saved = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("ar", "EG"), status);
    const auto cairo = zone("Africa/Cairo");
    auto formatter = makeExportDateFormatter(ExportDatePatterns::day, *cairo);
    icu::Locale::setDefault(saved, status);

    EXPECT_EQ(formatter.stringFromDate(utc(2024, 3, 10, 12)), "Sunday 10 March 2024");
    const WholeSecondDateFormatter copy = formatter;
    formatter = makeExportDateFormatter(ExportDatePatterns::month, *cairo);
    EXPECT_EQ(copy.stringFromDate(utc(2024, 3, 10, 12)), "Sunday 10 March 2024");
    EXPECT_EQ(formatter.stringFromDate(utc(2024, 3, 10, 12)), "March 2024");
}

TEST(ExportDateFormatterTest, TimeZoneSummaries) {
    struct Case {
        std::string zone;
        std::set<int> offsets;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Europe/London", {}, "Europe/London"},
        {"Europe/London", {3600}, "Europe/London (UTC+01:00)"},
        {"Europe/London",
         {3600, 0},
         "Europe/London (UTC+00:00 and UTC+01:00 occur in this export; each time shows its own "
         "zone)"},
        {"America/New_York",
         {0, -14400, -18000},
         "America/New_York (UTC-05:00, UTC-04:00 and UTC+00:00 occur in this export; each time "
         "shows its own zone)"},
        {"Asia/Kolkata", {19800}, "Asia/Kolkata (UTC+05:30)"},
        {"Asia/Kathmandu", {20700}, "Asia/Kathmandu (UTC+05:45)"},
        {"America/St_Johns", {-1800}, "America/St_Johns (UTC-00:30)"},
        // Seconds beyond the minute are dropped; the sign stays.
        {"UTC", {-37}, "UTC (UTC-00:00)"},
        {"UTC", {3599}, "UTC (UTC+00:59)"},
        {"UTC", {std::numeric_limits<int>::min()}, "UTC (UTC-596523:14)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.expected);
        EXPECT_EQ(timeZoneSummary(testCase.offsets, *zone(testCase.zone)), testCase.expected);
    }
}

} // namespace
} // namespace vellumark
