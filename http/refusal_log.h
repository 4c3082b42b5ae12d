#pragma once
// refusal_log: one log line for a run of refusals of one kind: the first at
// once, then at most one every 10 s with the number refused meanwhile, so
// that a flood of refused connections or requests cannot flood the log.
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
    static constexpr std::chrono::seconds interval{10};

    // True when a line is due now; `also` then holds the refusals since the
    // last line.
    bool due(long& also);

private:
    std::mutex lock_;
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_{};
    long skipped_ = 0;
};

// Appends " (<also> more refused since the last report)" when also > 0.
void note_more(log_line& line, long also);
