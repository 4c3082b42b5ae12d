#pragma once
// Bounded first-in first-out queue of heap messages. Any number of threads
// post; the queue owns every queued message and deletes those still queued
// when it goes away.
//
// Posting with a time-out of -1 waits without limit for a free place. A
// poster that may have to stop while the queue is full (for example a thread
// that its consumer is about to stop) should post with a finite time-out in
// a loop and test its own stop flag between tries.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "runtime/message.h"
#include "runtime/noncopyable.h"
#include "runtime/timedsem.h"

namespace pt {

class jobqueue : private noncopyable {
public:
    // limit: most messages queued at once, 1..65535 (outside it is fatal
    // 0xC0029 through the free-place semaphore).
    explicit jobqueue(int limit);
    virtual ~jobqueue();

    // Queues msg (created with new by the caller). True: the queue owns it.
    // False, without queuing, when no place became free within msecs (-1
    // waits without limit, 0 only tries); the message is then still the
    // caller's. A null message is fatal 0xC002A "Invalid message object".
    bool post(message* msg, int msecs = -1);
    // Creates a pt::message(id, param) and posts it; deletes it again when
    // the post timed out.
    bool post(int id, intptr_t param = 0, int msecs = -1);

    int get_count() const { return count_.load(std::memory_order_acquire); }
    int get_limit() const { return limit_; }

protected:
    // Waits up to msecs for a message and takes the oldest (under the queue
    // lock when lock is true); null after the time-out. The caller owns it.
    message* dequeue(bool lock = true, int msecs = -1);

private:
    const int limit_;
    message* newest_ = nullptr;
    message* oldest_ = nullptr;
    std::atomic<int> count_{0};
    timedsem available_;
    timedsem free_places_;
    std::mutex lock_;
};

}  // namespace pt
