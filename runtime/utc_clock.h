#pragma once
// The clock of the timers and the thread suspender: the current UTC time as a
// pt::datetime (milliseconds since 0001-01-01). Production code uses
// system_utc_clock(); tests hand in a function that returns a time they set,
// so that nothing that depends on time has to sleep.
#include <cstdint>
#include <ctime>
#include <functional>

#include "runtime/datetime.h"

using utc_clock = std::function<pt::datetime()>;

// pt::now(true).
inline utc_clock system_utc_clock() {
    return [] { return pt::now(true); };
}

// Milliseconds from 0001-01-01 to 1970-01-01.
constexpr pt::datetime unix_epoch_datetime = 719162LL * pt::msecs_per_day;

// The whole seconds since 1970-01-01 UTC of a pt::datetime (rounded down).
inline time_t datetime_to_time_t(pt::datetime d) {
    pt::datetime ms = d - unix_epoch_datetime;
    pt::datetime secs = ms / 1000;
    if (ms < 0 && ms % 1000 != 0) --secs;
    return static_cast<time_t>(secs);
}

// The pt::datetime of seconds since 1970-01-01 UTC.
inline pt::datetime time_t_to_datetime(time_t t) { return unix_epoch_datetime + static_cast<pt::datetime>(t) * 1000; }
