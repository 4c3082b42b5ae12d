#include "runtime/timedsem.h"

#include <chrono>

#include "runtime/fatal.h"

namespace pt {

namespace {
[[noreturn]] void sem_fail() { fatal(0xC0029, "Timed semaphore failed"); }
}  // namespace

timedsem::timedsem(int initvalue) : count_(initvalue) {
    if (initvalue < 0 || initvalue > max_count) sem_fail();
}

timedsem::~timedsem() = default;

bool timedsem::wait(int msecs) {
    std::unique_lock<std::mutex> guard(lock_);
    auto available = [this] { return count_ > 0; };
    if (msecs < 0) {
        cv_.wait(guard, available);
    } else if (msecs > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
        if (!cv_.wait_until(guard, deadline, available)) return false;
    } else if (!available()) {
        return false;
    }
    --count_;
    return true;
}

void timedsem::post() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (count_ < max_count) {
            ++count_;
            // Notified under the lock: a waiter that wakes may destroy the
            // semaphore at once, so nothing of it is touched after unlocking.
            cv_.notify_one();
            return;
        }
    }
    sem_fail();
}

}  // namespace pt
