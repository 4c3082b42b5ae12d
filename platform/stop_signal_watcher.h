#pragma once
// The service control handler of a Linux service: the stop requests that
// reach a process as signals.
//
// SIGTERM (systemd's and the local service table's stop, kill), SIGINT
// (Ctrl-C in a console) and SIGHUP (the terminal went away) are never
// handled asynchronously: block_stop_signals() blocks them in the calling
// thread before any other thread exists, so every thread inherits the mask,
// and the watcher thread takes them with sigtimedwait in steps of 100 ms
// and calls its handler on its own thread, where any code may run.
// A signal that arrives before the watcher starts stays pending until then.
//
// The owner stops the watcher with signal() and waitfor() (the destructor
// does it too).
#include <functional>

#include "runtime/thread.h"

namespace platform {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread; threads created
// afterwards inherit the mask. Call it first in main.
void block_stop_signals();
// Unblocks them again in the calling thread (tests).
void unblock_stop_signals();

class stop_signal_watcher : public pt::thread {
public:
    // The handler receives the signal number, on the watcher's thread.
    using handler = std::function<void(int signal)>;

    explicit stop_signal_watcher(handler on_signal);
    ~stop_signal_watcher() override;

protected:
    void execute() override;

private:
    handler on_signal_;
};

}  // namespace platform
