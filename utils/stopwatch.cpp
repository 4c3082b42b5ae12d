/*
 * Times intervals in nanosecond counts of std::chrono::steady_clock, with the frequency fixed at
 * 1e9. stop adds each finished interval to a float millisecond total; elapsed_ms adds the running
 * interval without stopping.
 */
#include "utils/stopwatch.h"

#include <chrono>

int64_t stopwatch::now_counts() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void stopwatch::read_frequency() { frequency_ = 1000000000; }

void stopwatch::start() {
    running_ = true;
    start_count_ = now_counts();
}

void stopwatch::stop() {
    if (!running_) return;
    // 2,500,000 counts divided by 1e6 gives 2.5 ms.
    accumulated_ms_ += static_cast<float>(static_cast<double>(now_counts() - start_count_) / (frequency_ / 1000.0));
    running_ = false;
}

void stopwatch::reset() {
    stop();
    accumulated_ms_ = 0.0f;
    running_ = false;
}

float stopwatch::elapsed_ms() const {
    float ms = accumulated_ms_;
    if (running_) ms += static_cast<float>(static_cast<double>(now_counts() - start_count_) / (frequency_ / 1000.0));
    return ms;
}
