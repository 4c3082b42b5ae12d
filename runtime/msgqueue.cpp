/*
 * Handles a jobqueue's messages on one owner thread: each call claims or checks ownership through
 * an atomic thread id, dequeues a message, passes it to the derived msghandler and deletes it,
 * even when the handler throws.
 */
#include "runtime/msgqueue.h"

#include "runtime/fatal.h"
#include "runtime/thread.h"

namespace pt {

msgqueue::msgqueue(int limit) : jobqueue(limit) {}

msgqueue::~msgqueue() = default;

void msgqueue::take_ownership() {
    const int me = current_thread_id();
    int owner = owner_.load(std::memory_order_acquire);
    if (owner == me) return;
    // The compare-and-swap lets only one of two racing first callers claim the queue; the loser
    // reloads the winner's id and fails.
    if (owner == 0 && owner_.compare_exchange_strong(owner, me)) return;
    fatal(0xC002B, "Message queue handled by a second thread");
}

intptr_t msgqueue::finishmsg(message* msg) {
    if (msg == nullptr) return 0;
    intptr_t result = msg->result;
    delete msg;
    return result;
}

void msgqueue::processonemsg() {
    take_ownership();
    message* msg = dequeue(true, -1);
    try {
        msghandler(*msg);
    } catch (...) {
        finishmsg(msg);
        throw;
    }
    finishmsg(msg);
}

void msgqueue::processmsgs() {
    while (get_count() > 0) processonemsg();
}

}  // namespace pt
