/*
 * Runs the job on a thread of its own, woken through the semaphore; a flag counts many requests as
 * one.
 */
#include "provider/crawler_restarter.h"

#include <utility>

crawler_restarter::crawler_restarter(std::function<void()> job) : pt::thread(false), job_(std::move(job)) {}

crawler_restarter::~crawler_restarter() { stop(); }

void crawler_restarter::request() {
    // Only the request that finds the flag clear posts, so requests made while none has been
    // served wake the thread once.
    if (!asked_.exchange(true)) wake_.post();
}

void crawler_restarter::stop() {
    signal();
    wake_.post();
    waitfor();
}

void crawler_restarter::execute() {
    pt::set_thread_name("crawler_restart");
    while (!get_signaled()) {
        wake_.wait(-1);
        if (get_signaled()) break;
        // Clearing the flag before the job runs means a request made during a run posts again and
        // gets a run of its own.
        if (asked_.exchange(false)) job_();
    }
}
