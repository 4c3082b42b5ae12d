/*
 * Runs service start and stop commands on a worker thread in the order they were posted. post()
 * appends under the mutex, starts the thread and wakes it; execute() drains the queue after each
 * wake or 100 ms timeout until signaled. finish() joins the thread and then drains any leftovers
 * on the calling thread.
 */
#include "controller/service_commands.h"

#include "platform/service_manager.h"
#include "sdk/server_constants.h"

service_commands::service_commands() : pt::thread(false) {}

service_commands::~service_commands() { finish(); }

void service_commands::post(command c) {
    bool was_empty = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        was_empty = queue_.empty();
        queue_.push_back(c);
    }
    start();
    // A queue that already held commands was woken by an earlier post, and run_queued() drains
    // everything, so one wake per empty-to-non-empty change is enough.
    if (was_empty) wake_.post();
}

void service_commands::finish() {
    // Signals first, so the loop in execute() ends within one 100 ms wait and its last drain runs
    // before waitfor() returns.
    signal();
    waitfor();
    run_queued();  // posted after the thread ended, or never started
}

void service_commands::execute() {
    pt::set_thread_name("service_commands");
    while (!get_signaled()) {
        wake_.wait(100);
        run_queued();
    }
    run_queued();
}

void service_commands::run_queued() {
    for (;;) {
        command c;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The lock is released before the command runs, so post() from the tray never waits on
            // the service manager.
            if (queue_.empty()) return;
            c = queue_.front();
            queue_.pop_front();
        }
        if (c == start_service) {
            service_start(service_name);
        } else {
            service_stop(service_name);
        }
    }
}
