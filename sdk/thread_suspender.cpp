/*
 * Runs a 100 ms loop that turns pause requests, stored atomically by any thread, into hold and
 * release calls on one suspendable_thread. Each pass swaps out the pending request, holds the
 * target and sets the resume time, then releases the target once the clock reaches that time.
 */
#include "sdk/thread_suspender.h"

#include "runtime/logger.h"
#include "runtime/scopelock.h"

thread_suspender::thread_suspender(utc_clock clock)
    : pt::thread(false), clock_(clock ? std::move(clock) : system_utc_clock()) {
    resume_time_ = clock_();
}

thread_suspender::~thread_suspender() {
    // The loop is stopped and joined before the target is released, so no later pass can hold the
    // target again.
    signal();
    waitfor();
    resume();
}

void thread_suspender::set_target(suspendable_thread* target, const std::string& name) {
    pt::scopelock lock(lock_);
    resume_locked();
    target_ = target;
    if (target_) target_->release();
    target_name_ = name;
}

void thread_suspender::request_pause(int32_t msecs) { request_.store(msecs, std::memory_order_relaxed); }

void thread_suspender::resume() {
    pt::scopelock lock(lock_);
    resume_locked();
}

void thread_suspender::resume_locked() {
    if (target_ && target_->release()) LOG_VERBOSE << target_name_ << " resumed";
}

void thread_suspender::step() {
    // Taken and cleared in one step, so a request that arrives meanwhile is
    // kept for the next pass.
    int32_t request = request_.exchange(0, std::memory_order_relaxed);
    pt::scopelock lock(lock_);
    if (request > 0 && target_) {
        if (target_->hold()) LOG_VERBOSE << target_name_ << " suspended";
        // A request of 1000 at time T moves the resume time to T+1000, replacing any earlier
        // resume time.
        resume_time_ = clock_() + request;
    }
    if (clock_() >= resume_time_) resume_locked();
}

void thread_suspender::execute() {
    pt::set_thread_name("thread_suspender");
    while (!get_signaled()) {
        if (relax(100)) break;
        step();
    }
}

void thread_suspender::cleanup() { resume(); }
