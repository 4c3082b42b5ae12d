#pragma once
// pt::datetime: signed 64-bit count of milliseconds since 0001-01-01
// 00:00:00.000 in the proleptic Gregorian calendar, 86,400,000 per day, with
// no time zone of its own (pt::now gives UTC or local time as asked). Valid
// values are 0 up to, not including, max_datetime (the end of 9999-12-31);
// invalid_datetime (-1) stands for "invalid". A time of day alone is the same
// type counted from midnight; a duration is the difference of two values.
#include <time.h>

#include <cstdint>
#include <string>

namespace pt {

typedef int64_t datetime;

constexpr datetime invalid_datetime = -1;
constexpr datetime msecs_per_day = 86400000;
constexpr datetime max_datetime = 3652059LL * msecs_per_day;  // 315,537,897,600,000

// The current time (clock_gettime(CLOCK_REALTIME)), UTC or local time.
datetime now(bool utc = true);

// The CLOCK_MONOTONIC time ms milliseconds from now, as the waits that take
// an absolute deadline (sem_clockwait, ...) want it.
timespec monotonic_after_ms(int64_t ms);

// Midnight of that day; -1 unless year 1-9999, month 1-12, day 1..length.
datetime encodedate(int year, int month, int day);
// h*3600000 + m*60000 + s*1000 + ms; -1 when the sum is not a valid value.
// No part is limited by itself (90 minutes is accepted).
datetime encodetime(int hour, int min, int sec, int msec = 0);

// False with every part 0 when the value is not valid.
bool decodedate(datetime d, int& year, int& month, int& day);
bool decodetime(datetime d, int& hour, int& min, int& sec, int& msec);
bool decodetime(datetime d, int& hour, int& min, int& sec);

bool isvalid(datetime d);
// Year >= 1, divisible by 4, and not by 100 unless by 400.
bool isleapyear(int year);
// 0 for a month outside 1-12.
int daysinmonth(int year, int month);
// 0 Sunday .. 6 Saturday (value 0, 0001-01-01, is a Monday); -1 when invalid.
int dayofweek(datetime d);

// The value formatted by strftime rules (at most 127 characters). The
// broken-down time handed to strftime has no time zone or daylight-saving
// information. An invalid value, or a result longer than 127 characters,
// gives the empty text.
std::string dttostring(datetime d, const char* fmt);

}  // namespace pt
