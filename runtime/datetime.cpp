/*
 * Converts between calendar dates, times of day and the millisecond count, reads the system clocks
 * and formats values with strftime. Dates are built by counting whole days since 0001-01-01 and
 * taken apart by peeling off 400-, 100-, 4- and 1-year cycles; a time of day is the remainder
 * within one day. now and dttostring both go through the encode and decode functions, so invalid
 * parts give invalid_datetime or the empty text.
 */
#include "runtime/datetime.h"

#include <time.h>

#include <cstring>

namespace pt {

namespace {

// Days before each month in a common year.
const int days_before_month[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Days in 400 Gregorian years (97 leap days), in a century without its fourth leap year, and in
// four years with one leap day.
constexpr int64_t days_per_400y = 146097;
constexpr int64_t days_per_100y = 36524;
constexpr int64_t days_per_4y = 1461;

}  // namespace

bool isvalid(datetime d) { return d >= 0 && d < max_datetime; }

bool isleapyear(int year) { return year >= 1 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int daysinmonth(int year, int month) {
    static const int lengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isleapyear(year) ? 29 : lengths[month];
}

datetime encodedate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysinmonth(year, month)) {
        return invalid_datetime;
    }
    int64_t y = year - 1;
    // Days before the year are 365 per year plus the leap days of earlier years; e.g. 2000-03-01:
    // y 1999 gives 729635 + 499 - 19 + 4 = 730119, plus 59 days before March, 1 for the leap day
    // and 0 gives day 730179.
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + days_before_month[month] +
                   (month > 2 && isleapyear(year) ? 1 : 0) + day - 1;
    return days * msecs_per_day;
}

datetime encodetime(int hour, int min, int sec, int msec) {
    datetime t = static_cast<int64_t>(hour) * 3600000 + static_cast<int64_t>(min) * 60000 +
                 static_cast<int64_t>(sec) * 1000 + msec;
    return isvalid(t) ? t : invalid_datetime;
}

bool decodedate(datetime d, int& year, int& month, int& day) {
    if (!isvalid(d)) {
        year = month = day = 0;
        return false;
    }
    int64_t days = d / msecs_per_day;  // days since 0001-01-01
    int64_t n400 = days / days_per_400y;
    days %= days_per_400y;
    int64_t n100 = days / days_per_100y;
    // Only the final day of a 400-year cycle gives 4 here; e.g. day 146096 clamps to 3 centuries
    // and leaves 36524, then 24 four-year blocks leave 1460, n1 clamps to 3 and 365 days remain:
    // year 400, December 31.
    if (n100 == 4) n100 = 3;  // the last day of a 400-year cycle
    days -= n100 * days_per_100y;
    int64_t n4 = days / days_per_4y;
    days %= days_per_4y;
    int64_t n1 = days / 365;
    if (n1 == 4) n1 = 3;  // the last day of a 4-year cycle
    days -= n1 * 365;
    year = static_cast<int>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
    int m = 1;
    while (days >= daysinmonth(year, m)) {
        days -= daysinmonth(year, m);
        ++m;
    }
    month = m;
    day = static_cast<int>(days) + 1;
    return true;
}

bool decodetime(datetime d, int& hour, int& min, int& sec, int& msec) {
    if (!isvalid(d)) {
        hour = min = sec = msec = 0;
        return false;
    }
    int64_t t = d % msecs_per_day;
    hour = static_cast<int>(t / 3600000);
    min = static_cast<int>(t / 60000 % 60);
    sec = static_cast<int>(t / 1000 % 60);
    msec = static_cast<int>(t % 1000);
    return true;
}

bool decodetime(datetime d, int& hour, int& min, int& sec) {
    int msec;
    return decodetime(d, hour, min, sec, msec);
}

int dayofweek(datetime d) {
    if (!isvalid(d)) return -1;
    // Day 0 is a Monday, so adding 1 maps it to 1 in the Sunday-based numbering.
    return static_cast<int>((d / msecs_per_day + 1) % 7);
}

datetime now(bool utc) {
    timespec ts{};
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0) return invalid_datetime;
    time_t secs = ts.tv_sec;
    tm parts{};
    if ((utc ? ::gmtime_r(&secs, &parts) : ::localtime_r(&secs, &parts)) == nullptr) return invalid_datetime;
    datetime date = encodedate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    // tm_sec may be 60 for a leap second: kept within the day.
    int sec = parts.tm_sec > 59 ? 59 : parts.tm_sec;
    datetime time = encodetime(parts.tm_hour, parts.tm_min, sec, static_cast<int>(ts.tv_nsec / 1000000));
    if (date < 0 || time < 0) return invalid_datetime;
    return date + time;
}

timespec monotonic_after_ms(int64_t ms) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // For a non-negative ms both nanosecond parts are below one second, so their sum needs at most
    // one carry.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

std::string dttostring(datetime d, const char* fmt) {
    if (fmt == nullptr || fmt[0] == 0) return std::string();
    int year, month, day, hour, min, sec;
    if (!decodedate(d, year, month, day) || !decodetime(d, hour, min, sec)) return std::string();
    tm parts{};
    parts.tm_sec = sec;
    parts.tm_min = min;
    parts.tm_hour = hour;
    parts.tm_mday = day;
    parts.tm_mon = month - 1;
    parts.tm_year = year - 1900;
    parts.tm_wday = dayofweek(d);
    // Day of the year counted from 0, as strftime expects, from the distance to January 1.
    parts.tm_yday = static_cast<int>((d - encodedate(year, 1, 1)) / msecs_per_day);
    parts.tm_isdst = 0;
    char buf[128];
    // strftime returns 0 when the result does not fit, which becomes the empty text.
    std::size_t n = ::strftime(buf, sizeof buf, fmt, &parts);
    return std::string(buf, n);
}

}  // namespace pt
