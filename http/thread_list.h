#pragma once
// thread_list: the running threads of an owner (an HTTP server's workers,
// a crawler's directory watchers), so that a stopping owner can wait for
// them.
//
// The list does not own the threads: each autofree thread adds itself when
// built and removes itself before it is deleted (at the end of its cleanup,
// on its own thread). The lock is re-entrant (thread_list_lock lets an
// owner walk the list).
//
// stop_all: signals every thread and interrupts the blocking I/O of every
// one that is `interruptible` (an HTTP worker's connection is shut, so a
// worker blocked in a read or a send ends at once), then waits until the
// list is empty or the deadline (5000 ms) passes. At the deadline it logs
// the warning "<n> threads not ended after timeout. Terminating them." and,
// since no thread can be killed safely, interrupts the I/O of the threads
// left once more, then waits a grace period more. Threads that
// still run after that are logged and left to end by themselves: whatever
// they use must outlive them (an HTTP server shares its handlers and this
// list with its workers).
#include <condition_variable>
#include <mutex>
#include <vector>

namespace pt {
class thread;
}

class thread_list {
public:
    thread_list() = default;
    ~thread_list();
    thread_list(const thread_list&) = delete;
    thread_list& operator=(const thread_list&) = delete;

    void add(pt::thread* t);
    // Removes the first entry equal to t; no entry, no effect.
    void remove(pt::thread* t);
    int count() const;

    // Returns the number of threads still running when it gave up (0 when
    // every thread ended).
    int stop_all(int deadline_ms = 5000, int grace_ms = 2000);

    std::recursive_mutex& mutex() const { return lock_; }
    // The entries; only while holding mutex() (thread_list_lock).
    const std::vector<pt::thread*>& threads() const { return threads_; }

private:
    // Waits until the list is empty or ms passed; true when empty.
    bool wait_empty(int ms);

    mutable std::recursive_mutex lock_;
    std::condition_variable_any emptied_;
    std::vector<pt::thread*> threads_;
};
