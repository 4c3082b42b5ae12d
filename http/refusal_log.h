#pragma once
// refusal_log: one log line for a run of refusals of one kind: the first at
// once, then at most one an interval (10 s) with the number refused
// meanwhile, so that a flood of refused connections or requests cannot
// flood the log.
//
//     long also = 0;
//     if (log.due(also)) {
//         log_line line(log_warn, __FILE__, __LINE__);
//         line << "... refused";
//         note_more(line, also);  // " (12 more refused since the last report)"
//     }
//
// No count is lost: the refusals counted in an interval are written by the
// next one due, or, when none comes, once the interval is over
// (write_due, which every HTTP server's accept loop calls several times a
// second), at a stop (write_pending, from the server's stop path) and when
// the log goes away. Such a line names the kind of refusal and stands for
// no refusal of its own:
//   "<what> (12 refused since the last report)"
// and the next refusal is then written at once again, as after a quiet
// interval.
//
// Any thread.
#include <chrono>
#include <mutex>
#include <string>

#include "runtime/logger.h"

class refusal_log {
public:
    using clock = std::chrono::steady_clock;

    // `what` names the kind of refusal and `level` its lines, for the line
    // that writes a count without a refusal to carry it.
    refusal_log(std::string what, log_level level, std::chrono::milliseconds interval = default_interval());
    // Writes the count still pending.
    ~refusal_log();
    refusal_log(const refusal_log&) = delete;
    refusal_log& operator=(const refusal_log&) = delete;

    // The interval of the logs made without one: 10 s.
    static std::chrono::milliseconds default_interval();
    // For tests: another interval for the logs made from now on without
    // one (a server started afterwards); 0 restores 10 s.
    static void set_default_interval_for_testing(std::chrono::milliseconds interval);

    // True when a line is due now; `also` then holds the refusals since the
    // last line. `count`: the refusals this call stands for (a line that
    // names several, "closed 3 connections", writes its own number; one not
    // due adds them all to the next line's).
    bool due(long& also) { return due(also, 1, clock::now()); }
    bool due(long& also, clock::time_point now) { return due(also, 1, now); }
    bool due(long& also, long count, clock::time_point now = clock::now());

    // Writes the count of every log of the process whose interval is over
    // at `now`. Cheap when none is (a load and a comparison).
    static void write_due(clock::time_point now = clock::now());
    // Writes the count of every log of the process, over or not.
    static void write_pending();

private:
    // The count to write now (0: none), taken from the log; otherwise
    // `closes` holds the end of the interval of a count kept (max: none).
    long take_count(clock::time_point now, bool over_or_not, clock::time_point& closes);
    void write_count(long count) const;

    const std::string what_;
    const log_level level_;
    const std::chrono::milliseconds interval_;
    std::mutex lock_;
    bool logged_ = false;
    clock::time_point last_{};
    long skipped_ = 0;
};

// Appends " (<also> more refused since the last report)" when also > 0.
void note_more(log_line& line, long also);
