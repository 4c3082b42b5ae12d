#include "platform/stop_signal_watcher.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include "runtime/logger.h"

namespace platform {

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void block_stop_signals() {
    sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_stop_signals() {
    sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

stop_signal_watcher::stop_signal_watcher(handler on_signal) : pt::thread(false), on_signal_(std::move(on_signal)) {}

stop_signal_watcher::~stop_signal_watcher() {
    signal();
    waitfor();
}

void stop_signal_watcher::execute() {
    pt::set_thread_name("stop_signal_watcher");
    // The mask of this thread must hold the signals for sigtimedwait, also
    // when the owner forgot block_stop_signals (the other threads then may
    // still take a signal the default way).
    sigset_t set = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    while (!get_signaled()) {
        timespec step{0, 100 * 1000 * 1000};
        int sig = ::sigtimedwait(&set, nullptr, &step);
        if (sig < 0) continue;  // time-out (EAGAIN) or EINTR
        if (on_signal_) on_signal_(sig);
    }
}

}  // namespace platform
