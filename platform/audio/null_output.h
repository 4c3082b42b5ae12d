#pragma once
// null_output: an output without a device. It takes frames at the pace of
// its clock and drops them, as a device would play them: a chunk of n
// frames is taken once the clock has reached the end of the previous chunk
// plus n / 44,100 seconds, so the frames taken follow the clock exactly
// however late the writing thread wakes up. A writer that falls behind by
// more than max_lag_us (a stalled source) has underrun: the time it missed
// is not played, and the timeline starts again at the clock's time, as it
// does after a pause. Nothing is ever pending, so a sound's position is the
// time played.
//
// The engine uses it when the machine has no sound device; tests use it
// with a clock they move themselves.
#include <memory>

#include "platform/audio/audio_clock.h"
#include "platform/audio/audio_output.h"

namespace platform {

class null_output : public audio_output {
public:
    static constexpr int64_t max_lag_us = 200000;

    explicit null_output(std::shared_ptr<audio_clock> clock);

    const char* name() const override { return "null"; }
    int write(const int16_t* samples, int frames, const std::atomic<bool>& cancel) override;
    int64_t pending_frames() override { return 0; }
    void set_paused(bool paused) override;
    void discard() override {}
    bool drain(const std::atomic<bool>& cancel) override;

private:
    std::shared_ptr<audio_clock> clock_;
    bool started_ = false;
    int64_t next_free_us_ = 0;  // when the last chunk taken has been "heard"
    int64_t carry_ = 0;         // frames * 1e6 not yet counted in whole microseconds (below 44,100)
};

}  // namespace platform
