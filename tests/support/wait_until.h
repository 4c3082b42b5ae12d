#pragma once
// Waiting on a condition that another process or thread brings about: the
// condition is checked every few milliseconds until it holds or the time
// limit passes (a limit, not a sleep: a passing test returns at once).
#include <chrono>
#include <thread>

namespace kr_test {

template <typename Condition>
bool wait_until(Condition condition, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace kr_test
