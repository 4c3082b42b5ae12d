#pragma once
// A jobqueue whose messages one owner thread handles in its own loop:
//
//     while (!get_signaled()) {
//         if (get_count() < 1) { idle work; relax(100); }
//         else processmsgs();
//     }
//
// The first thread that handles a message becomes the owner for good (an
// atomic thread id, not a lock held forever). Handling messages on a second
// thread is a misuse and fatal 0xC002B "Message queue handled by a second
// thread" (it would otherwise block that thread for good).
#include <atomic>
#include <cstdint>

#include "runtime/jobqueue.h"
#include "runtime/message.h"

namespace pt {

class msgqueue : public jobqueue {
public:
    explicit msgqueue(int limit);
    ~msgqueue() override;

    // Handles queued messages on the calling thread, oldest first, until
    // none is left. Returns at once (without taking ownership) when the
    // queue is empty. An exception from msghandler deletes that message and
    // passes on to the caller; later messages stay queued.
    void processmsgs();

    // The owner thread's id, 0 until a thread handled a message.
    int get_owner() const { return owner_.load(std::memory_order_acquire); }

protected:
    // Handles one message (the queue deletes it afterwards).
    virtual void msghandler(message& msg) = 0;
    // Reads the message's result, deletes it and returns the result; 0 for null.
    intptr_t finishmsg(message* msg);

private:
    void take_ownership();
    void processonemsg();

    std::atomic<int> owner_{0};
};

}  // namespace pt
