#pragma once
// One timer of a timed_events_handler.
#include <cstdint>

#include "runtime/datetime.h"

enum timed_event_kind : int32_t {
    timed_event_once = 0,       // fires once after the interval, then is removed
    timed_event_repeating = 1,  // fires every interval, counted from each firing
    timed_event_daily = 2,      // fires every day at hour:minute:second, local time
};

struct timed_event {
    // Kind 1: the time between two firings. Kind 2: the time until the next
    // firing, recomputed at each firing. Milliseconds.
    int32_t interval = 0;
    int32_t kind = timed_event_once;
    // Time of day of a daily timer (minute and second are 0 as timers are added).
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    // When the timer fires next (UTC).
    pt::datetime due = 0;
};
