#include "platform/audio/null_output.h"

namespace platform {

null_output::null_output(std::shared_ptr<audio_clock> clock) : clock_(std::move(clock)) {}

int null_output::write(const int16_t* /*samples*/, int frames, const std::atomic<bool>& cancel) {
    if (frames <= 0) return 0;
    const int64_t now = clock_->now_us();
    if (!started_ || now - next_free_us_ > max_lag_us) {
        // Idle, paused or underrun: the timeline starts now.
        next_free_us_ = now;
        carry_ = 0;
        started_ = true;
    }
    // Exact frame time: the fraction of a microsecond left over stays in carry_.
    const int64_t scaled = static_cast<int64_t>(frames) * 1000000 + carry_;
    const int64_t due = next_free_us_ + scaled / sample_rate;
    if (!clock_->wait_until(due, cancel)) return 0;
    carry_ = scaled % sample_rate;
    next_free_us_ = due;
    return frames;
}

void null_output::set_paused(bool paused) {
    // The time spent paused is not played: the next write starts from the
    // clock's time then.
    if (paused) started_ = false;
}

bool null_output::drain(const std::atomic<bool>& /*cancel*/) { return true; }

}  // namespace platform
