#pragma once
// A worker thread that another thread may hold still for a while (the media
// crawler, held by its thread_suspender while a client streams).
//
// The worker calls wait_if_suspended(context) between two units of work.
// While it is held, that call first runs on_suspend(context) on the worker's
// own thread (the crawler commits the database transaction it passes as the
// context), then blocks until the holder lets go. The wait is made in 100 ms
// steps and also ends when the worker's own thread is signalled, so stopping
// a held worker never hangs.
//
// hold() and release() are the holder's side (thread_suspender). The
// "suspend lock" of this design is a gate: a flag and a condition variable,
// closed by one thread and opened by another, which a lock owned by the
// taking thread could not be.
//
// A worker that runs at the lowest priority (the crawler) calls
// pt::set_lowest_priority() at the start of its own execute().
//
// Threads: hold, release and is_suspended may be called from any thread;
// wait_if_suspended only from the worker's own thread. on_suspend runs under
// the thread's state lock: it must not call back into the holder.
#include <condition_variable>
#include <mutex>

#include "runtime/mutex.h"
#include "runtime/thread.h"

class suspendable_thread : public pt::thread {
public:
    explicit suspendable_thread(bool autofree);
    ~suspendable_thread() override;

    // The check point of the worker (see above).
    void wait_if_suspended(void* context);

    // Holds the thread: sets the suspended flag and closes the gate. False
    // when it was already held.
    bool hold();
    // Lets the thread go: clears the flag and opens the gate. False when it
    // was not held.
    bool release();
    bool is_suspended();

protected:
    // Called on the worker's thread, under the state lock, just before it
    // blocks; once per hold. The context is what the worker passed to
    // wait_if_suspended.
    virtual void on_suspend(void* context) = 0;

private:
    pt::mutex state_lock_;  // guards suspended_ and the gate's changes
    bool suspended_ = false;
    std::mutex gate_lock_;
    std::condition_variable gate_cv_;
    bool gate_closed_ = false;  // under gate_lock_
};
