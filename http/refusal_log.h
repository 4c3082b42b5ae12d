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
// Any thread.
#include <chrono>
#include <mutex>

class log_line;

class refusal_log {
public:
    explicit refusal_log(std::chrono::milliseconds interval = default_interval()) : interval_(interval) {}

    // The interval of the logs made without one: 10 s.
    static std::chrono::milliseconds default_interval();
    // For tests: another interval for the logs made from now on without
    // one (a server started afterwards); 0 restores 10 s.
    static void set_default_interval_for_testing(std::chrono::milliseconds interval);

    // True when a line is due now; `also` then holds the refusals since the
    // last line.
    bool due(long& also);

private:
    const std::chrono::milliseconds interval_;
    std::mutex lock_;
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_{};
    long skipped_ = 0;
};

// Appends " (<also> more refused since the last report)" when also > 0.
void note_more(log_line& line, long also);
