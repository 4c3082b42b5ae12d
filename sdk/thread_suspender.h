#pragma once
// A thread that holds one suspendable_thread still for a short time after
// each request: the ContentDirectory asks for a pause of 1000 ms whenever a
// client requests a resource or a thumbnail, so that streaming has the disk
// while the crawler waits. The pause is pushed on by every further request
// and ends at the first 100 ms step after the last request's time ran out.
// Log lines (verbose): "<name> suspended" once per hold, "<name> resumed".
//
// Use:
//   suspender.set_target(crawler, "media_crawler");  suspender.start();
//   ... request_pause(1000) from any HTTP worker ...
//   suspender.set_target(nullptr, "");  // before the crawler is stopped and deleted
//
// Threads: request_pause is a single atomic store (it runs on the streaming
// path). One lock of the suspender guards the target, its name, the resume
// time and every hold and release, so that set_target(nullptr) on another
// thread can never race a hold of the old target: once set_target returns,
// the suspender no longer touches the old target and has let it go. The
// target is not owned. Stopping the suspender (signal and wait, or
// destruction) lets a held target go.
//
// Time comes from an injectable clock (utc_clock.h); step() runs one pass of
// the loop without its wait, for tests that move the clock by hand.
#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/datetime.h"
#include "runtime/mutex.h"
#include "runtime/thread.h"
#include "runtime/utc_clock.h"
#include "sdk/suspendable_thread.h"

class thread_suspender : public pt::thread {
public:
    // An empty clock means the system clock.
    explicit thread_suspender(utc_clock clock = utc_clock());
    // Stops the thread when it runs and lets a held target go.
    ~thread_suspender() override;

    // Lets the current target go, then takes the new one (or none), clears
    // its suspended state and keeps the name for the log.
    void set_target(suspendable_thread* target, const std::string& name);
    // Asks for a pause of that many milliseconds from the next step on;
    // values of 0 and less are no request.
    void request_pause(int32_t msecs);
    // Lets the target go when it is held.
    void resume();

    // One pass of the loop: takes the pending request (holding the target
    // and pushing the resume time on; dropped without a target), then lets
    // the target go when the resume time has come.
    void step();

protected:
    void execute() override;
    void cleanup() override;

private:
    void resume_locked();

    pt::mutex lock_;
    utc_clock clock_;
    std::string target_name_;
    suspendable_thread* target_ = nullptr;
    pt::datetime resume_time_;
    std::atomic<int32_t> request_{0};
};
