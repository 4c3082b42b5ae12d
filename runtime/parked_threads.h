#pragma once
// pt::parked_threads: system threads kept after the body of an autofree
// pt::thread ended, to run the next autofree thread that starts.
//
// An HTTP worker is an autofree thread per connection. Creating a system
// thread (and its stack, its TLS) for each one, and waiting in start() until
// it runs, costs more than many answers; a thread that waits here instead
// takes the next body at once:
//   - a thread whose autofree body ended parks for at most idle_ms
//     (5000 ms) and ends when nothing came by then (the last one to end
//     runs pt::release_idle_memory, runtime/memory.h); at most max_parked
//     (32) threads wait, more end at once;
//   - a body goes only to a thread of the same stack size; the thread's
//     scheduling priority (nice) and signal mask are put back as they were
//     when the thread was created before it parks (a thread whose priority
//     cannot be put back ends instead);
//   - in a forked child no thread is parked.
// pt::thread::start() uses it for autofree threads; nothing else needs to.
#include <semaphore.h>
#include <signal.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "runtime/noncopyable.h"

namespace pt {

class thread;

class parked_threads : private noncopyable {
public:
    static constexpr int idle_ms = 5000;
    static constexpr std::size_t max_parked = 32;

    static parked_threads& instance();

    // Hands t to a parked thread of this stack size and sets t's id to that
    // thread's id before it can run; false when none is parked.
    bool hand_over(thread* t, std::size_t stack_size);
    // Called by a system thread whose autofree body ended: waits for the
    // next body and returns it, or null when the thread is to end.
    thread* park(std::size_t stack_size, int tid);
    // How many threads wait now.
    std::size_t parked_count();

private:
    // A parked thread's place: the body comes through its own semaphore,
    // posted after lock_ is released, so that the woken thread does not
    // start by waiting for the lock the waking one still holds.
    struct slot {
        std::size_t stack_size;
        int tid;
        thread* next = nullptr;  // set under lock_ when the slot is taken
        sem_t ready;
    };
    parked_threads();
    static void before_fork();
    static void after_fork_in_parent();
    static void after_fork_in_child();

    std::mutex lock_;
    std::vector<slot*> idle_;
};

}  // namespace pt
