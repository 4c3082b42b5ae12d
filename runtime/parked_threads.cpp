#include "runtime/parked_threads.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "runtime/thread.h"

namespace pt {

parked_threads& parked_threads::instance() {
    // Deliberately leaked: parked threads still wait on it while the static
    // destructors run at exit.
    static parked_threads* pool = new parked_threads;
    return *pool;
}

parked_threads::parked_threads() {
    ::pthread_atfork(&parked_threads::before_fork, &parked_threads::after_fork_in_parent,
                     &parked_threads::after_fork_in_child);
}

// The lock is held across a fork, so the child gets it in a known state.
void parked_threads::before_fork() { instance().lock_.lock(); }

void parked_threads::after_fork_in_parent() { instance().lock_.unlock(); }

void parked_threads::after_fork_in_child() {
    // Only the forking thread exists in the child: the parked ones are gone.
    parked_threads& p = instance();
    p.idle_.clear();
    p.lock_.unlock();
}

bool parked_threads::hand_over(thread* t, std::size_t stack_size) {
    std::lock_guard<std::mutex> guard(lock_);
    // The most recently parked first: its stack and caches are warm.
    for (std::size_t i = idle_.size(); i-- > 0;) {
        slot* s = idle_[i];
        if (s->stack_size != stack_size) continue;
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        t->id_.store(s->tid, std::memory_order_release);
        s->next = t;
        s->cv.notify_one();
        return true;
    }
    return false;
}

thread* parked_threads::park(std::size_t stack_size, int tid) {
    slot s;
    s.stack_size = stack_size;
    s.tid = tid;
    std::unique_lock<std::mutex> guard(lock_);
    if (idle_.size() >= max_parked) return nullptr;
    idle_.push_back(&s);
    if (!s.cv.wait_for(guard, std::chrono::milliseconds(idle_ms), [&s] { return s.next != nullptr; })) {
        // Not handed anything (hand_over removes the slot with the body).
        idle_.erase(std::remove(idle_.begin(), idle_.end(), &s), idle_.end());
        return nullptr;
    }
    return s.next;
}

std::size_t parked_threads::parked_count() {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_.size();
}

}  // namespace pt
