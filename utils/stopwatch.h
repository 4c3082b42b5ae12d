#pragma once
// A millisecond stopwatch on the monotonic clock (frequency 1e9 counts per
// second). An object belongs to one thread; a shared one needs its owner's lock.
#include <cstdint>

class stopwatch {
public:
    stopwatch() {
        read_frequency();
        reset();
    }

    void read_frequency();
    // Running, from now.
    void start();
    // When running: adds the running interval and stops.
    void stop();
    // Stops (adding the interval), then 0 and not running.
    void reset();
    // The accumulated time plus, when running, the running interval.
    float elapsed_ms() const;
    bool running() const { return running_; }

private:
    static int64_t now_counts();

    int64_t frequency_ = 1000000000;
    int64_t start_count_ = 0;
    bool running_ = false;
    float accumulated_ms_ = 0.0f;
};
