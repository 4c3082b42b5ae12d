#include "runtime/parked_threads.h"

#include <pthread.h>

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "runtime/datetime.h"
#include "runtime/memory.h"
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
    slot* taken = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The most recently parked first: its stack and caches are warm.
        for (std::size_t i = idle_.size(); i-- > 0;) {
            slot* s = idle_[i];
            if (s->stack_size != stack_size) continue;
            idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
            t->id_.store(s->tid, std::memory_order_release);
            s->next = t;
            taken = s;
            break;
        }
    }
    if (taken == nullptr) return false;
    // The parked thread may return and end the slot as soon as this posts;
    // sem_post touches nothing after waking it.
    ::sem_post(&taken->ready);
    return true;
}

thread* parked_threads::park(std::size_t stack_size, int tid) {
    slot s;
    s.stack_size = stack_size;
    s.tid = tid;
    ::sem_init(&s.ready, 0, 0);
    struct sem_end {
        sem_t* sem;
        ~sem_end() { ::sem_destroy(sem); }
    } end{&s.ready};
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (idle_.size() >= max_parked) return nullptr;
        idle_.push_back(&s);
    }
    const timespec until = monotonic_after_ms(idle_ms);
    for (;;) {
        if (::sem_clockwait(&s.ready, CLOCK_MONOTONIC, &until) == 0) break;
        if (errno == EINTR) continue;
        // Timed out (or failed): ends unless a body was handed over meanwhile,
        // whose post then comes at once.
        bool ended = false, last = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = std::find(idle_.begin(), idle_.end(), &s);
            if (it != idle_.end()) {
                idle_.erase(it);
                ended = true;
                last = idle_.empty();
            }
        }
        if (ended) {
            // The last waiting thread ends: nothing was asked of the
            // process for a while; the caches kept for busy times and
            // what they left free in the threads' malloc arenas go back to
            // the system.
            if (last) release_idle_memory();
            return nullptr;
        }
        while (::sem_wait(&s.ready) != 0 && errno == EINTR) {
        }
        break;
    }
    std::lock_guard<std::mutex> guard(lock_);  // pairs with hand_over's write of next
    return s.next;
}

std::size_t parked_threads::parked_count() {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_.size();
}

}  // namespace pt
