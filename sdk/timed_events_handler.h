#pragma once
// A table of timers without a thread of its own. The owner (the media
// crawler for its daily scan, the update checker for its daily check) derives
// from it, adds its timers, calls tick() once per pass of its own loop and
// receives on_event(id) for every timer that is due.
//
//   kind 0 (once):      fires once, interval ms after it was added, then is gone
//   kind 1 (repeating): fires every interval ms, counted from each firing
//   kind 2 (daily):     fires at hour:00:00 local time (a time already past
//                       today means tomorrow; the current second means now),
//                       then once a day at that hour
//
// After a daily timer fired, its next firing is the next occurrence of its
// time of day strictly after the moment it fired, one day later. (Counting
// "seconds until hh:00:00" from inside that very second would give 0 and
// fire it again on every tick until the second is over.)
//
// Time comes from an injectable clock (utc_clock.h): tests tick the table
// with a clock they move by hand. Local time (daily timers) is the process's
// time zone (TZ), as localtime_r sees it.
//
// Threads: every operation may be called from any thread; one re-entrant
// lock guards the table. on_event runs under that lock on the thread that
// called tick(), so it may add and remove timers (its own too), but long
// work there holds up add_event/remove_event callers: hand it on instead.
#include <cstdint>
#include <map>

#include "runtime/mutex.h"
#include "runtime/utc_clock.h"
#include "sdk/timed_event.h"

class timed_events_handler {
public:
    // An empty clock means the system clock.
    explicit timed_events_handler(utc_clock clock = utc_clock());
    virtual ~timed_events_handler();
    timed_events_handler(const timed_events_handler&) = delete;
    timed_events_handler& operator=(const timed_events_handler&) = delete;

    // Adds a timer and returns its id (0 for the first timer ever added, then
    // one more per timer). Kind 2 takes the hour (0-23) and ignores the
    // interval; kinds 0 and 1 take the interval (milliseconds, not negative)
    // and ignore the hour. -1, with nothing added, for an unknown kind, a
    // negative interval or an hour outside 0-23.
    int32_t add_event(int32_t kind, int32_t interval, int32_t hour);
    // Removes the timer; false when no timer has that id.
    bool remove_event(int32_t id);
    // Fires every due timer, in increasing id order (the clock is read anew
    // for each timer); true when at least one fired.
    virtual bool tick();

protected:
    // Called by tick() for a due timer, under the table's lock.
    virtual void on_event(int32_t id) = 0;

private:
    // Milliseconds from `now` to the next hour:minute:second of local time;
    // with `after_firing`, 0 becomes a whole day.
    static int32_t daily_interval(const timed_event& e, pt::datetime now, bool after_firing);

    pt::mutex lock_;
    utc_clock clock_;
    int32_t next_id_ = 0;
    std::map<int32_t, timed_event> events_;
};
