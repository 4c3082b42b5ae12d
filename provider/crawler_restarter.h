#pragma once
// The thread on which the crawler supervisor restarts the library crawler
// after a change of settings, so that the request that made the change is
// answered at once instead of waiting for the crawler, which runs at the
// lowest priority and under load needs seconds to wind down.
//
// request() asks for one more run of the job and returns at once; requests
// made while no run has begun yet are served by one run, so saves in quick
// succession never pile up restarts. The thread runs at the priority of
// the thread that started it (a request thread, not the crawler's).
//
// stop() (also the destructor) lets a run that has begun end, then ends
// the thread; requests not yet served are dropped.
#include <atomic>
#include <functional>

#include "runtime/thread.h"
#include "runtime/timedsem.h"

class crawler_restarter : public pt::thread {
public:
    explicit crawler_restarter(std::function<void()> job);
    ~crawler_restarter() override;

    void request();
    void stop();

protected:
    void execute() override;

private:
    const std::function<void()> job_;
    std::atomic<bool> asked_{false};
    // Posted once per request that found none waiting, and by stop().
    pt::timedsem wake_;
};
