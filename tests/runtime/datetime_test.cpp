/*
 * Tests the datetime functions, whose values count milliseconds from the start of 0001-01-01, with
 * max_datetime one past the last millisecond of 9999-12-31. Encoders return -1 and decoders return
 * false for anything outside that span or the Gregorian calendar, and each test pairs valid values
 * with the nearest invalid ones. Formatting goes through strftime, and now() is checked against
 * the system clock.
 */
#include "runtime/datetime.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Datetime, EncodeDateValidatesTheCalendar) {
    EXPECT_EQ(pt::encodedate(1, 1, 1), 0);
    EXPECT_EQ(pt::encodedate(1, 1, 2), pt::msecs_per_day);
    EXPECT_GT(pt::encodedate(2000, 2, 29), 0);
    EXPECT_GT(pt::encodedate(1600, 2, 29), 0);
    struct bad_date {
        int y, m, d;
    };
    // Each date breaks one rule: 1900 and 2023 are not leap years, years must lie in 1 to 9999,
    // months in 1 to 12, and days in 1 to the month's length.
    for (auto b : {bad_date{1900, 2, 29}, bad_date{2023, 2, 29}, bad_date{0, 1, 1}, bad_date{10000, 1, 1},
                   bad_date{2024, 13, 1}, bad_date{2024, 0, 1}, bad_date{2024, 4, 31}, bad_date{2024, 1, 0}}) {
        EXPECT_EQ(pt::encodedate(b.y, b.m, b.d), -1) << b.y << "-" << b.m << "-" << b.d;
    }
    // From 2024-02-28 to 2024-03-05 is 6 days only because 2024 has a 29 February.
    EXPECT_EQ(pt::encodedate(2024, 3, 5) - pt::encodedate(2024, 2, 28), 6 * pt::msecs_per_day);
}

TEST(Datetime, EncodeTimeAcceptsAnyPartWithinTheValidRange) {
    // Ninety minutes are taken without being folded into hours; only the negative second and the
    // total past the calendar's end give -1.
    EXPECT_EQ(pt::encodetime(0, 90, 0, 0), 90 * 60000);
    EXPECT_EQ(pt::encodetime(23, 59, 59, 999), pt::msecs_per_day - 1);
    EXPECT_EQ(pt::encodetime(0, 0, -1, 0), -1);
    EXPECT_EQ(pt::encodetime(87658367, 59, 59, 999), -1);  // beyond 9999-12-31 in hours
}

TEST(Datetime, LastValidMillisecondAndBeyond) {
    // 315537897600000 ms is 3652059 days of 86400000 ms, which is the number of days from
    // 0001-01-01 to 9999-12-31.
    const pt::datetime last = 315537897599999LL;
    EXPECT_EQ(last + 1, pt::max_datetime);
    int y, mo, d, h, mi, s, ms;
    ASSERT_TRUE(pt::decodedate(last, y, mo, d));
    EXPECT_EQ((std::vector<int>{y, mo, d}), (std::vector<int>{9999, 12, 31}));
    ASSERT_TRUE(pt::decodetime(last, h, mi, s, ms));
    EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{23, 59, 59, 999}));

    // These are one millisecond past the end, one before the start and a whole day before it;
    // every output is zeroed, not left as it was.
    for (pt::datetime bad : {last + 1, pt::datetime(-1), pt::datetime(-86400000)}) {
        EXPECT_FALSE(pt::decodedate(bad, y, mo, d));
        EXPECT_EQ((std::vector<int>{y, mo, d}), (std::vector<int>{0, 0, 0}));
        EXPECT_FALSE(pt::decodetime(bad, h, mi, s, ms));
        EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{0, 0, 0, 0}));
        EXPECT_EQ(pt::dttostring(bad, "%Y-%m-%d"), "");
        EXPECT_EQ(pt::dayofweek(bad), -1);
    }
}

// Each day is probed at its last millisecond, where an off-by-one in decoding would give the next
// date. prev_d starts at 0 so that 0001-01-01 passes as the day after 0001-01-00.
TEST(Datetime, EveryDayRoundTripsThroughDecodeAndEncode) {
    int prev_y = 1, prev_m = 1, prev_d = 0;
    const int64_t days = pt::max_datetime / pt::msecs_per_day;
    for (int64_t day = 0; day < days; ++day) {
        pt::datetime v = day * pt::msecs_per_day + pt::encodetime(23, 59, 59, 999);
        int y, m, d;
        ASSERT_TRUE(pt::decodedate(v, y, m, d)) << day;
        ASSERT_EQ(pt::encodedate(y, m, d), day * pt::msecs_per_day) << y << "-" << m << "-" << d;
        // Consecutive days follow the calendar.
        const bool next_day = y == prev_y && m == prev_m && d == prev_d + 1;
        const bool next_month = y == prev_y && m == prev_m + 1 && d == 1 && prev_d == pt::daysinmonth(prev_y, prev_m);
        const bool next_year = y == prev_y + 1 && m == 1 && d == 1 && prev_m == 12 && prev_d == 31;
        ASSERT_TRUE(next_day || next_month || next_year) << y << "-" << m << "-" << d;
        prev_y = y;
        prev_m = m;
        prev_d = d;
    }
    EXPECT_EQ(prev_y, 9999);
}

TEST(Datetime, CalendarHelpers) {
    EXPECT_TRUE(pt::isleapyear(2000));
    EXPECT_TRUE(pt::isleapyear(2024));
    EXPECT_FALSE(pt::isleapyear(1900));
    EXPECT_FALSE(pt::isleapyear(2023));
    EXPECT_FALSE(pt::isleapyear(0));
    EXPECT_EQ(pt::daysinmonth(2024, 2), 29);
    EXPECT_EQ(pt::daysinmonth(2100, 2), 28);
    EXPECT_EQ(pt::daysinmonth(2024, 13), 0);
    // dayofweek counts from 0 for Sunday, as the three checks show, and the time of day does not
    // change it.
    EXPECT_EQ(pt::dayofweek(0), 1) << "0001-01-01 is a Monday";
    EXPECT_EQ(pt::dayofweek(pt::encodedate(2024, 3, 5) + pt::encodetime(7, 8, 9)), 2);  // Tuesday
    EXPECT_EQ(pt::dayofweek(pt::encodedate(2023, 12, 31)), 0);                          // Sunday
}

TEST(Datetime, FormatsThroughStrftime) {
    const pt::datetime v = pt::encodedate(2024, 3, 5) + pt::encodetime(7, 8, 9, 0);
    EXPECT_EQ(pt::dttostring(v, "%Y-%m-%d %H:%M:%S"), "2024-03-05 07:08:09");
    EXPECT_EQ(pt::dttostring(v, "%a, %d %b %Y"), "Tue, 05 Mar 2024");
    EXPECT_EQ(pt::dttostring(pt::encodedate(2024, 12, 31), "%j %A"), "366 Tuesday");
    EXPECT_EQ(pt::dttostring(pt::encodedate(1, 1, 1), "%Y-%m-%d"), "1-01-01");
    EXPECT_EQ(pt::dttostring(v, ""), "");
    const std::string long_format(200, 'x');
    // dttostring gives "" both for an empty format and for one over 127 characters, rather than a
    // partial string.
    EXPECT_EQ(pt::dttostring(v, long_format.c_str()), "") << "more than 127 characters";
}

TEST(Datetime, NowFollowsTheSystemClock) {
    const pt::datetime epoch = pt::encodedate(1970, 1, 1);
    // The system clock in milliseconds (time() reads a coarser clock that
    // may lag a few milliseconds behind).
    const auto system_ms = [] {
        return static_cast<pt::datetime>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    const pt::datetime before = epoch + system_ms();
    const pt::datetime utc = pt::now(true);
    const pt::datetime after = epoch + system_ms();
    EXPECT_GE(utc, before);
    EXPECT_LE(utc, after);

    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const pt::datetime local_now = pt::now(false);
    // Local time minus UTC must equal the zone offset tm_gmtoff in seconds, within 5000 ms to
    // allow for the clock reads between the two calls.
    EXPECT_LE(std::llabs(local_now - utc - static_cast<pt::datetime>(local.tm_gmtoff) * 1000), 5000);
}

}  // namespace
