/*
 * Reads std::chrono::steady_clock in microseconds and waits by sleeping in slices, checking cancel
 * between them.
 */
#include "platform/audio/steady_audio_clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

int64_t steady_audio_clock::now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool steady_audio_clock::wait_until(int64_t due_us, const std::atomic<bool>& cancel) {
    for (;;) {
        const int64_t now = now_us();
        // Time is checked before cancel, so reaching due_us wins; waiting 25 ms sleeps 10, 10,
        // then 5 ms.
        if (now >= due_us) return true;
        if (cancel.load()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(due_us - now, 10000)));
    }
}

}  // namespace platform
