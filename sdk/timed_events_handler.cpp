/*
 * Keeps timers in an id-ordered map under one lock. add_event validates and schedules a timer, and
 * tick fires due timers through on_event, then reschedules or drops them. A due time is the clock
 * time plus an interval in milliseconds, and daily timers recompute that interval from the local
 * time of day at each firing.
 */
#include "sdk/timed_events_handler.h"

#include <vector>

#include "runtime/logger.h"
#include "runtime/scopelock.h"
#include "utils/time_of_day.h"

timed_events_handler::timed_events_handler(utc_clock clock) : clock_(clock ? std::move(clock) : system_utc_clock()) {}

timed_events_handler::~timed_events_handler() = default;

int32_t timed_events_handler::daily_interval(const timed_event& e, pt::datetime now, bool after_firing) {
    int secs = seconds_until_time_of_day(e.hour, e.minute, e.second, datetime_to_time_t(now));
    // Right after a daily timer fired inside its own second, a result of 0 would make it due again
    // at once; a full day of 86400 s moves it to tomorrow. When a timer is being added, 0 means it
    // fires at the next tick.
    if (after_firing && secs == 0) secs = 86400;
    // The result is at most 86400 s, so 86,400,000 ms fits in an int32.
    return static_cast<int32_t>(secs) * 1000;
}

int32_t timed_events_handler::add_event(int32_t kind, int32_t interval, int32_t hour) {
    timed_event e;
    e.kind = kind;
    switch (kind) {
        case timed_event_once:
        case timed_event_repeating:
            if (interval < 0) {
                LOG_ERROR << "Timer with a negative interval refused: " << interval;
                return -1;
            }
            e.interval = interval;
            break;
        case timed_event_daily:
            if (hour < 0 || hour > 23) {
                LOG_ERROR << "Daily timer with an invalid hour refused: " << hour;
                return -1;
            }
            e.hour = hour;
            break;
        default:
            LOG_ERROR << "Timer of an unknown kind refused: " << kind;
            return -1;
    }
    pt::scopelock lock(lock_);
    int32_t id = next_id_++;
    pt::datetime now = clock_();
    // Adding hour 7 at 06:30:00 local time gives 1800 s, so the timer is due at now + 1,800,000
    // ms.
    if (kind == timed_event_daily) e.interval = daily_interval(e, now, false);
    e.due = now + e.interval;
    events_[id] = e;
    return id;
}

bool timed_events_handler::remove_event(int32_t id) {
    pt::scopelock lock(lock_);
    return events_.erase(id) != 0;
}

bool timed_events_handler::tick() {
    pt::scopelock lock(lock_);
    bool fired = false;
    std::vector<int32_t> finished;
    // on_event may add or remove timers: walk by id, never by a held iterator.
    auto it = events_.begin();
    while (it != events_.end()) {
        int32_t id = it->first;
        if (clock_() >= it->second.due) {
            fired = true;
            on_event(id);
            // The timer is looked up again because on_event may have removed it; a removed timer
            // is neither rescheduled nor queued for removal.
            auto again = events_.find(id);
            if (again != events_.end()) {
                timed_event& e = again->second;
                pt::datetime now = clock_();
                if (e.kind == timed_event_daily) e.interval = daily_interval(e, now, true);
                if (e.kind == timed_event_once) {
                    finished.push_back(id);
                } else {
                    e.due = now + e.interval;
                }
            }
        }
        // upper_bound on the saved id continues after this timer even when on_event erased it or
        // inserted others, which the old iterator might not survive.
        it = events_.upper_bound(id);
    }
    for (int32_t id : finished) events_.erase(id);
    return fired;
}
