#pragma once
// audio_clock: the time on which the null output (null_output.h) plays.
// The engine uses steady_audio_clock; tests hand in a clock they move
// themselves, so that positions advance exactly when they say.
#include <atomic>
#include <cstdint>

namespace platform {

class audio_clock {
public:
    virtual ~audio_clock() = default;

    // Microseconds on a scale that never goes back.
    virtual int64_t now_us() = 0;
    // Waits until now_us() reaches due_us (true), or until cancel is set
    // (false, tested at least every 10 ms).
    virtual bool wait_until(int64_t due_us, const std::atomic<bool>& cancel) = 0;
};

}  // namespace platform
