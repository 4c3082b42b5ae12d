#pragma once
// pt::thread: the thread object that every long-running activity derives from.
//
// Protocol: a derived class implements execute() (and optionally cleanup()).
// The body loops while get_signaled() is false and idles in relax(100). The
// owner of a non-autofree thread stops it with signal(), then waitfor(), then
// deletes it. An autofree thread deletes itself when its body (and cleanup)
// ended; its creator never touches it after start().
//
// Linux form:
//   - a pthread, created joinable (or detached when autofree) with a 1 MiB
//     stack (one HTTP worker runs per connection); a class that needs more
//     calls set_stack_size() before start(). An autofree thread runs on a
//     system thread that a finished autofree thread left parked, when one
//     of its stack size waits (runtime/parked_threads.h): the same body,
//     epilogue and id rules, without a new system thread;
//   - get_id() is the kernel thread id (gettid), set on the new thread before
//     execute() runs; start() returns only once it is set;
//   - pt::thread_entry catches everything that escapes execute() or
//     cleanup(): a pt::exception* (message logged, object deleted), a
//     std::exception (what() logged) or anything else; the line goes to the
//     log hook (runtime/log_hook.h) at error level. Only that thread ends: the
//     epilogue (cleanup, finished, autofree delete) still runs;
//   - waitfor() on a thread that was never started returns at once;
//   - destroying a started, non-autofree thread that was not joined signals
//     and joins it first, so a forgotten waitfor() does not free the object
//     under a running body (the derived part is already gone by then: owners
//     still stop their threads themselves).
//
// Misuse is fatal (runtime/fatal.h): 0xC0028 "CreateThread() failed",
// 0xC002F "Can not waitfor() on myself", 0xC0030 "Can not waitfor() on an
// autofree thread".
#include <pthread.h>

#include <atomic>
#include <cstddef>

#include "runtime/noncopyable.h"
#include "runtime/timedsem.h"
#include "runtime/unknown.h"

namespace pt {

class thread;
class parked_threads;
void* thread_entry(void* arg);

class thread : public unknown, private noncopyable {
public:
    static constexpr std::size_t default_stack_size = 1024 * 1024;

    explicit thread(bool autofree);
    ~thread() override;

    // Starts the thread; later calls do nothing.
    void start();
    // Asks the thread to stop: sets signaled and wakes relax(), once.
    // Any thread, any number of times, also before start().
    void signal();
    // Joins a non-autofree thread (see above). A second call returns at once.
    void waitfor();

    int get_id() const { return id_.load(std::memory_order_acquire); }
    bool get_running() const { return running_.load() != 0; }
    bool get_signaled() const { return signaled_.load() != 0; }
    bool get_finished() const { return finished_.load() != 0; }
    bool get_autofree() const { return autofree_; }

protected:
    // The thread body.
    virtual void execute() = 0;
    // Runs on the thread after execute(), also when execute() threw.
    virtual void cleanup();

    // Called by the body on its own thread: waits msecs (-1 without limit)
    // for signal(); true when signalled, false after the time-out. Only the
    // first relax after a signal returns true at once: test get_signaled().
    bool relax(int msecs);

    // Stack size of the thread, set before start().
    void set_stack_size(std::size_t bytes) { stack_size_ = bytes; }

private:
    friend void* thread_entry(void* arg);
    friend class parked_threads;

    std::atomic<int> id_{0};
    pthread_t handle_{};
    bool has_handle_ = false;
    const bool autofree_;
    std::atomic<int> running_{0};
    std::atomic<int> signaled_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> freed_{0};
    timedsem relaxsem_{0};
    std::size_t stack_size_ = default_stack_size;
};

// The kernel thread id (gettid) of the calling thread.
int current_thread_id();

// Names a thread for ps/top/gdb (cut to 15 bytes, the kernel's limit).
// tid -1 means the calling thread. Every thread body calls it first with its
// class name. Failures are ignored.
void set_thread_name(const char* name, int tid = -1);

// Gives a thread the lowest scheduling priority (nice 19): crawler, notifier,
// update checker. tid -1 means the calling thread. False when refused.
bool set_lowest_priority(int tid = -1);

}  // namespace pt
