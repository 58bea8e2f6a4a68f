// The point in time: conversions to Unix time and ICU, ordering and the next smaller value.
#include <unordered_set>

#include <gtest/gtest.h>

#include "core/base/date.h"

namespace vellumark {
namespace {

TEST(Date, ConvertsBetweenEpochs) {
    EXPECT_EQ(Date::fromUnixSeconds(978307200.0), Date(0.0));
    EXPECT_EQ(Date(0.0).unixSeconds(), 978307200.0);
    EXPECT_EQ(Date(1.5).icuDate(), 978307201500.0);
    EXPECT_EQ(Date::fromICU(978307201500.0), Date(1.5));
}

TEST(Date, NextDownIsTheClosestEarlierValue) {
    Date day(86400.0);
    Date before = day.nextDown();
    EXPECT_LT(before, day);
    EXPECT_GT(before, Date(86399.99999));
    EXPECT_EQ(before.secondsSinceReferenceDate() + 1e-11, 86400.0);
}

TEST(Date, ZerosHashAlike) {
    std::unordered_set<Date> dates{Date(0.0)};
    EXPECT_TRUE(dates.contains(Date(-0.0)));
}

} // namespace
} // namespace vellumark
