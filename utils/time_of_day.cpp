/*
 * Finds the seconds until the next local clock time by putting the wanted hour, minute and second
 * into today's broken-down date and converting it back with mktime.
 */
#include "utils/time_of_day.h"

int64_t current_time() { return static_cast<int64_t>(::time(nullptr)); }

int seconds_until_time_of_day(int hour, int minute, int second, time_t now) {
    struct tm tm {};
    if (::localtime_r(&now, &tm) == nullptr) return 0;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies at the target time.
    tm.tm_isdst = -1;
    time_t target = ::mktime(&tm);
    if (target == static_cast<time_t>(-1)) return 0;
    int64_t diff = static_cast<int64_t>(target) - static_cast<int64_t>(now);
    // A time already past today moves one day on: a target one second ago gives -1 + 86400 =
    // 86399.
    if (diff < 0) diff += 86400;
    return static_cast<int>(diff);
}

int seconds_until_time_of_day(int hour, int minute, int second) {
    return seconds_until_time_of_day(hour, minute, second, ::time(nullptr));
}
