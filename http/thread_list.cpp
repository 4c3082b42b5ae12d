#include "http/thread_list.h"

#include <algorithm>
#include <chrono>

#include "http/interruptible.h"
#include "runtime/logger.h"
#include "runtime/thread.h"

thread_list::~thread_list() = default;

void thread_list::add(pt::thread* t) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    threads_.push_back(t);
}

void thread_list::remove(pt::thread* t) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto it = std::find(threads_.begin(), threads_.end(), t);
    if (it == threads_.end()) return;
    threads_.erase(it);
    if (threads_.empty()) emptied_.notify_all();
}

int thread_list::count() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return static_cast<int>(threads_.size());
}

bool thread_list::wait_empty(int ms) {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    return emptied_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return threads_.empty(); });
}

int thread_list::stop_all(int deadline_ms, int grace_ms) {
    {
        // A thread in the list has not passed its removal (which needs this
        // lock), so it still exists.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (pt::thread* t : threads_) {
            t->signal();
            // Its blocking I/O ends now: a worker in a read or a send would
            // otherwise see the stop only when its client moves.
            if (auto* i = dynamic_cast<interruptible*>(t)) i->interrupt_io();
        }
    }
    if (wait_empty(deadline_ms)) return 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (threads_.empty()) return 0;
        LOG_WARN << threads_.size() << " threads not ended after timeout. Terminating them.";
        // Threads that opened their I/O after the first round.
        for (pt::thread* t : threads_) {
            if (auto* i = dynamic_cast<interruptible*>(t)) i->interrupt_io();
        }
    }
    if (wait_empty(grace_ms)) return 0;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const int left = static_cast<int>(threads_.size());
    if (left > 0)
        LOG_ERROR << left << " threads still running after their connections were shut; left to end by themselves";
    return left;
}
