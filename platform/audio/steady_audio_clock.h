#pragma once
// steady_audio_clock: the machine's monotonic clock (std::chrono::
// steady_clock), waited on in steps of at most 10 ms.
#include "platform/audio/audio_clock.h"

namespace platform {

class steady_audio_clock : public audio_clock {
public:
    int64_t now_us() override;
    bool wait_until(int64_t due_us, const std::atomic<bool>& cancel) override;
};

}  // namespace platform
