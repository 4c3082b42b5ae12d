#pragma once
// An audio clock that only moves when the test says so, for the null
// output. A test starts a sound, lets the clock run in steps of at most
// 100 ms, each taken once the sound's thread has caught up (it waits for a
// time still ahead of the clock), and sees the position move by exactly
// the time run:
//
//   clock->run_ms(500);  // five steps of 100 ms
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/audio/audio_clock.h"
#include "tests/support/wait_until.h"

namespace kr_test {

class manual_audio_clock : public platform::audio_clock {
public:
    int64_t now_us() override {
        std::lock_guard<std::mutex> guard(lock_);
        return now_;
    }

    bool wait_until(int64_t due_us, const std::atomic<bool>& cancel) override {
        std::unique_lock<std::mutex> guard(lock_);
        auto me = waiters_.emplace(due_us, &cancel);
        bool reached = false;
        for (;;) {
            if (cancel.load()) break;
            if (now_ >= due_us) {
                reached = true;
                break;
            }
            changed_.wait_for(guard, std::chrono::milliseconds(5));
        }
        waiters_.erase(me);
        return reached;
    }

    void advance_ms(int64_t ms) {
        std::lock_guard<std::mutex> guard(lock_);
        now_ += ms * 1000;
        changed_.notify_all();
    }

    // A thread waits for a time the clock has not reached yet.
    bool caught_up() {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& w : waiters_)
            if (w.first > now_ && !w.second->load()) return true;
        return false;
    }

    // Runs the clock by ms in steps of at most 100 ms, each once a thread
    // has caught up; false when none did in time.
    bool run_ms(int64_t ms) {
        while (ms > 0) {
            if (!kr_test::wait_until([&] { return caught_up(); })) return false;
            const int64_t step = ms < 100 ? ms : 100;
            advance_ms(step);
            ms -= step;
        }
        return true;
    }

    // Threads waiting on the clock now.
    int waiting() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(waiters_.size());
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int64_t now_ = 1000000;
    std::multimap<int64_t, const std::atomic<bool>*> waiters_;
};

}  // namespace kr_test
