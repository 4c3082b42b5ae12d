/*
 * Checks seconds_until_time_of_day against local time: the current time of day gives 0, one second
 * ahead gives 1, and one second behind wraps to 86399. Without a reference time the result must
 * lie in [0, 86400 + 3600), and current_time must stay within two seconds of time().
 */
#include "utils/time_of_day.h"

#include <ctime>

#include <gtest/gtest.h>

TEST(TimeOfDay, SecondsUntil) {
    time_t now = 1700000000;
    struct tm tm {};
    ASSERT_NE(::localtime_r(&now, &tm), nullptr);
    EXPECT_EQ(seconds_until_time_of_day(tm.tm_hour, tm.tm_min, tm.tm_sec, now), 0);
    time_t ahead = now + 1, behind = now - 1;
    struct tm a {
    }, b{};
    ::localtime_r(&ahead, &a);
    ::localtime_r(&behind, &b);
    EXPECT_EQ(seconds_until_time_of_day(a.tm_hour, a.tm_min, a.tm_sec, now), 1);
    EXPECT_EQ(seconds_until_time_of_day(b.tm_hour, b.tm_min, b.tm_sec, now), 86399);
    int s = seconds_until_time_of_day(3, 0, 0);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 86400 + 3600);
    EXPECT_NEAR(static_cast<double>(current_time()), static_cast<double>(::time(nullptr)), 2.0);
}
