#pragma once
// Time-of-day arithmetic on the system clock and the local time zone.

#include <cstdint>
#include <ctime>

// Seconds since 1970-01-01 UTC.
int64_t current_time();
// Whole seconds from now until the next hour:minute:second of local time
// (0 for the current second, 86399 for one second ago).
int seconds_until_time_of_day(int hour, int minute, int second);
// The same from a given "now" (tests).
int seconds_until_time_of_day(int hour, int minute, int second, time_t now);
