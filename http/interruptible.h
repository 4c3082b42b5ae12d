#pragma once
// A thread whose blocking I/O another thread can break (an HTTP worker's
// connection, a watcher's descriptor). thread_list::stop_all calls it for
// the threads still running at its deadline: Linux has no safe way to end a
// thread from outside, so the stop is cooperative.
class interruptible {
public:
    virtual ~interruptible() = default;
    // Any thread: makes a blocked read or write of the thread return with an
    // error. Must not block.
    virtual void interrupt_io() = 0;
};
