// Tests of day ranges, day components and noons in a time zone, and of days moved between zones.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "core/model/date_ranges.h"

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
    std::unique_ptr<icu::TimeZone> result(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(identifier)));
    EXPECT_NE(*result, icu::TimeZone::getUnknown()) << identifier;
    return result;
}

struct DayRangeCase {
    std::string name;
    std::string zone;
    Date first;
    Date second;
    Date start;     // first moment of the range
    Date nextStart; // first moment after it
};

TEST(DateRangesTest, DayRangesRunFromTheFirstMomentOfTheDayToJustBeforeTheNext) {
    const std::vector<DayRangeCase> cases = {
        {"ordinary day, moment one second before local midnight", "America/New_York",
         utc(2024, 6, 1, 3, 59, 59), utc(2024, 6, 1, 3, 59, 59), utc(2024, 5, 31, 4),
         utc(2024, 6, 1, 4)},
        {"spring forward, 23 hours", "America/New_York", utc(2024, 3, 10, 16), utc(2024, 3, 10, 16),
         utc(2024, 3, 10, 5), utc(2024, 3, 11, 4)},
        {"fall back, 25 hours", "America/New_York", utc(2024, 11, 3, 17), utc(2024, 11, 3, 17),
         utc(2024, 11, 3, 4), utc(2024, 11, 4, 5)},
        {"spring forward in Berlin", "Europe/Berlin", utc(2024, 3, 31, 10), utc(2024, 3, 31, 10),
         utc(2024, 3, 30, 23), utc(2024, 3, 31, 22)},
        {"fall back in Berlin", "Europe/Berlin", utc(2024, 10, 27, 10), utc(2024, 10, 27, 10),
         utc(2024, 10, 26, 22), utc(2024, 10, 27, 23)},
        {"half-hour fall back, 24.5 hours", "Australia/Lord_Howe", utc(2024, 4, 7, 2),
         utc(2024, 4, 7, 2), utc(2024, 4, 6, 13), utc(2024, 4, 7, 13, 30)},
        {"half-hour spring forward, 23.5 hours", "Australia/Lord_Howe", utc(2024, 10, 6, 2),
         utc(2024, 10, 6, 2), utc(2024, 10, 5, 13, 30), utc(2024, 10, 6, 13)},
        // Midnight does not exist on these days: the day starts at 01:00.
        {"skipped midnight in Santiago", "America/Santiago", utc(2024, 9, 8, 15),
         utc(2024, 9, 8, 15), utc(2024, 9, 8, 4), utc(2024, 9, 9, 3)},
        {"skipped midnight in Beirut", "Asia/Beirut", utc(2024, 3, 31, 10), utc(2024, 3, 31, 10),
         utc(2024, 3, 30, 22), utc(2024, 3, 31, 21)},
        {"day before the skipped midnight", "America/Santiago", utc(2024, 9, 7, 15),
         utc(2024, 9, 7, 15), utc(2024, 9, 7, 4), utc(2024, 9, 8, 4)},
        {"day that ends with a repeated hour before midnight", "America/Santiago",
         utc(2024, 4, 6, 15), utc(2024, 4, 6, 15), utc(2024, 4, 6, 3), utc(2024, 4, 7, 4)},
        {"several days, later moment first", "America/New_York", utc(2024, 3, 11, 15),
         utc(2024, 3, 9, 15), utc(2024, 3, 9, 5), utc(2024, 3, 12, 4)},
        {"before the reference date", "UTC", utc(1999, 12, 31, 23, 59, 59.5),
         utc(1999, 12, 31, 23, 59, 59.5), utc(1999, 12, 31), utc(2000, 1, 1)},
        {"exactly at midnight", "Europe/Berlin", utc(2024, 1, 14, 23), utc(2024, 1, 14, 23),
         utc(2024, 1, 14, 23), utc(2024, 1, 15, 23)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto timeZone = zone(testCase.zone);
        const DayRange range = DateRanges::dayRange(testCase.first, testCase.second, *timeZone);
        EXPECT_EQ(range.lowerBound, testCase.start);
        EXPECT_EQ(range.upperBound, testCase.nextStart.nextDown());
        EXPECT_TRUE(range.contains(testCase.start));
        EXPECT_FALSE(range.contains(testCase.start.nextDown()));
        EXPECT_TRUE(range.contains(testCase.nextStart.nextDown()));
        EXPECT_FALSE(range.contains(testCase.nextStart));
        EXPECT_EQ(DateRanges::dayRange(testCase.second, testCase.first, *timeZone), range);
    }
}

TEST(DateRangesTest, DayComponentsAndNoons) {
    struct Case {
        std::string name;
        std::string zone;
        Date moment;
        DayComponents day;
        Date noon;
    };
    const std::vector<Case> cases = {
        {"evening before in New York",
         "America/New_York",
         utc(2024, 3, 10, 4, 30),
         {2024, 3, 9},
         utc(2024, 3, 9, 17)},
        {"same moment in Tokyo",
         "Asia/Tokyo",
         utc(2024, 3, 10, 4, 30),
         {2024, 3, 10},
         utc(2024, 3, 10, 3)},
        {"noon after the spring change",
         "America/New_York",
         utc(2024, 3, 10, 20),
         {2024, 3, 10},
         utc(2024, 3, 10, 16)},
        {"day with a skipped midnight",
         "America/Santiago",
         utc(2024, 9, 8, 4),
         {2024, 9, 8},
         utc(2024, 9, 8, 15)},
        {"leap day", "UTC", utc(2024, 2, 29, 23, 59, 59.999), {2024, 2, 29}, utc(2024, 2, 29, 12)},
        {"before 1970 in Honolulu",
         "Pacific/Honolulu",
         utc(1969, 12, 31, 9, 59),
         {1969, 12, 30},
         utc(1969, 12, 30, 22)},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto timeZone = zone(testCase.zone);
        EXPECT_EQ(DateRanges::dayComponents(testCase.moment, *timeZone), testCase.day);
        EXPECT_EQ(DateRanges::noonOfDay(testCase.day, *timeZone), testCase.noon);
    }

    const auto utcZone = zone("UTC");
    const Date fallback = Date::fromUnixSeconds(0);
    for (const DayComponents& unbuildable : std::vector<DayComponents>{
             {2024, 13, 1}, {2024, 0, 1}, {2024, 2, 0}, {2024, 1, 32}, {2'000'000, 1, 1}}) {
        SCOPED_TRACE(std::to_string(unbuildable.year) + "-" + std::to_string(unbuildable.month) +
                     "-" + std::to_string(unbuildable.day));
        EXPECT_EQ(DateRanges::noonOfDay(unbuildable, *utcZone), fallback);
    }
}

TEST(DateRangesTest, DaysMovedBetweenZones) {
    const auto newYork = zone("America/New_York");
    const auto tokyo = zone("Asia/Tokyo");
    const auto berlin = zone("Europe/Berlin");

    // 05:00 on 10 March in Tokyo is still 9 March in New York.
    const Date tokyoMorning = utc(2024, 3, 9, 20);
    EXPECT_EQ(DateRanges::sameDayInZone(tokyoMorning, *tokyo, *newYork), utc(2024, 3, 10, 16));
    EXPECT_EQ(DateRanges::sameDayInZone(tokyoMorning, *newYork, *tokyo), utc(2024, 3, 9, 3));

    const DayRange acrossZones =
        DateRanges::dayRangeAcrossZones(tokyoMorning, tokyoMorning, *tokyo, *newYork);
    EXPECT_EQ(acrossZones, (DayRange{utc(2024, 3, 10, 5), utc(2024, 3, 11, 4).nextDown()}));

    const DayRange ofDays = DateRanges::dayRangeOfDays({2024, 3, 31}, {2024, 3, 30}, *berlin);
    EXPECT_EQ(ofDays, (DayRange{utc(2024, 3, 29, 23), utc(2024, 3, 31, 22).nextDown()}));
}

TEST(DateRangesTest, MomentsThatAreNotFiniteReadAsTheStartOf1970) {
    const auto utcZone = zone("UTC");
    const Date notANumber(std::numeric_limits<double>::quiet_NaN());
    const Date infinity(std::numeric_limits<double>::infinity());
    const DayRange firstDayOf1970{utc(1970, 1, 1), utc(1970, 1, 2).nextDown()};
    EXPECT_EQ(DateRanges::dayRange(notANumber, infinity, *utcZone), firstDayOf1970);
    EXPECT_EQ(DateRanges::dayComponents(notANumber, *utcZone), (DayComponents{1970, 1, 1}));
}

} // namespace
} // namespace vellumark
