#include "library/another_programs_lock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "library/lock_refusal_watch.h"
#include "library/outside_lock_probe.h"
#include "runtime/logger.h"

namespace {

// Until when (steady clock, milliseconds) the hold counts as known; 0: not
// known.
std::atomic<int64_t> known_until_ms{0};
// Serialises met and let_go (known reads the time above alone): an episode
// is said once, and its end once.
std::mutex episode_lock;
// Whether the hold known now was said in the log and its end was not yet.
bool episode_said = false;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool another_programs_lock::holds(const std::string& file) {
    return !file.empty() && outside_lock_probe::check(file) == outside_lock::held;
}

void another_programs_lock::met(const std::string& file) {
    lock_refusal_watch::record();
    std::lock_guard<std::mutex> guard(episode_lock);
    const int64_t now = steady_ms();
    // A hold that nobody met for known_ms was let go unseen: meeting one
    // now begins another episode.
    const bool known_before = now < known_until_ms.load();
    known_until_ms.store(now + known_ms);
    if (known_before && episode_said) return;
    episode_said = true;
    LOG_WARN << "Media database " << file << " is locked by another program: what needs its lock is refused at "
             << "once until the program lets go";
}

bool another_programs_lock::known() { return steady_ms() < known_until_ms.load(); }

void another_programs_lock::let_go(const std::string& file) {
    std::lock_guard<std::mutex> guard(episode_lock);
    known_until_ms.store(0);
    if (!std::exchange(episode_said, false)) return;
    LOG_INFO << "Media database " << file << " is no longer locked by another program";
}
