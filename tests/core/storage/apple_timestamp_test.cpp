// Stored reference-date counts to dates: unit by magnitude, accepted range, zero as "never".
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/storage/apple_timestamp.h"

namespace vellumark {
namespace {

// Checks how stored counts from the reference date, 2001-01-01 UTC, become dates. A table drives
// AppleTimestamp::date through both units and the edges of the accepted range; the tests after it
// cover Unix seconds, the forms that read zero as no date, and boundedSeconds. Input that is
// absent, not finite or out of range is expected to give no value rather than an error.
struct TimestampCase {
    const char* name;
    std::optional<double> input;
    // Seconds from the reference date; empty when the input must be refused.
    std::optional<double> expectedSeconds;
};

TEST(AppleTimestampTest, ConvertsSecondsAndNanosecondsWithinTheAcceptedRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // A magnitude above 1e11 is read as nanoseconds, so 100000000001 becomes 100.000000001
    // seconds. Exactly 1e11 is still seconds, which lies past the latest accepted 3187296000 and
    // is refused.
    const TimestampCase cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"reference date", 0.0, 0.0},
        {"seconds", 700000000.0, 700000000.0},
        {"nanoseconds", 7e17, 700000000.0},
        {"fractions kept", 12.75, 12.75},
        {"negative nanoseconds", -7e17, -700000000.0},
        {"earliest accepted", -978307200.0, -978307200.0},
        {"before 1970", -978307201.0, std::nullopt},
        {"latest accepted", 3187296000.0, 3187296000.0},
        {"after 2102-01-02", 3187296001.0, std::nullopt},
        {"threshold counts as seconds", 1e11, std::nullopt},
        {"just past the threshold", 100000000001.0, 100.000000001},
        {"not a number", nan, std::nullopt},
        {"infinity", infinity, std::nullopt},
        {"minus infinity", -infinity, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::optional<Date> date = AppleTimestamp::date(testCase.input);
        // Stops on a mismatch, so the expected value is there when it is read below.
        ASSERT_EQ(date.has_value(), testCase.expectedSeconds.has_value());
        if (date) {
            EXPECT_DOUBLE_EQ(date->secondsSinceReferenceDate(), *testCase.expectedSeconds);
        }
    }
}

TEST(AppleTimestampTest, SevenTimesTenToTheSeventeenthIsMarch2023) {
    // 2023-03-08 20:26:40 UTC in Unix seconds.
    EXPECT_EQ(AppleTimestamp::date(7e17)->unixSeconds(), 1678307200.0);
    // The reference date is 978307200 in Unix seconds, and 978307200 - 700000000 = 278307200.
    EXPECT_EQ(AppleTimestamp::date(-7e17)->unixSeconds(), 278307200.0); // 1978-10-27 03:33:20
}

TEST(AppleTimestampTest, ZeroMeansNeverForTheIgnoringZeroForms) {
    EXPECT_EQ(AppleTimestamp::date(0.0), Date(0.0));
    EXPECT_EQ(AppleTimestamp::dateIgnoringZero(0.0), std::nullopt);
    // Negative zero compares equal to zero, so it counts as no date too.
    EXPECT_EQ(AppleTimestamp::dateIgnoringZero(-0.0), std::nullopt);
    EXPECT_EQ(AppleTimestamp::dateIgnoringZero(5.0), Date(5.0));
    EXPECT_EQ(AppleTimestamp::dateFromInteger(std::int64_t{0}), std::nullopt);
    EXPECT_EQ(AppleTimestamp::dateFromInteger(std::nullopt), std::nullopt);
    EXPECT_EQ(AppleTimestamp::dateFromInteger(std::int64_t{700000000000000000}), Date(700000000.0));
    // About 9.22e18 nanoseconds is 9.22e9 seconds, past the latest accepted date.
    EXPECT_EQ(AppleTimestamp::dateFromInteger(std::numeric_limits<std::int64_t>::max()),
              std::nullopt);
}

TEST(AppleTimestampTest, BoundedSecondsKeepsFiniteValuesFromZeroToTheMaximum) {
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(boundedSeconds(0.0, 100.0), 0.0);
    EXPECT_EQ(boundedSeconds(100.0, 100.0), 100.0);
    EXPECT_EQ(boundedSeconds(-1.0, 100.0), std::nullopt);
    EXPECT_EQ(boundedSeconds(100.5, 100.0), std::nullopt);
    // Infinity is not above an infinite maximum, so comparing with the limits is not enough to
    // refuse it.
    EXPECT_EQ(boundedSeconds(infinity, infinity), std::nullopt);
    EXPECT_EQ(boundedSeconds(std::numeric_limits<double>::quiet_NaN(), 100.0), std::nullopt);
    EXPECT_EQ(boundedSeconds(std::nullopt, 100.0), std::nullopt);
}

} // namespace
} // namespace vellumark
