/*
 * Two semaphores count the queue: free_places_ starts at the limit and available_ at zero. post
 * takes a free place before linking at newest_, then signals available_; dequeue takes an
 * available message before unlinking oldest_, then gives a place back. So a dequeue that gets past
 * its wait always finds a message in the list.
 */
#include "runtime/jobqueue.h"

#include "runtime/fatal.h"

namespace pt {

jobqueue::jobqueue(int limit) : limit_(limit), available_(0), free_places_(limit) {
    // With a limit below 1, no place would ever be free.
    if (limit < 1) fatal(0xC0029, "Timed semaphore failed");
}

jobqueue::~jobqueue() {
    std::lock_guard<std::mutex> guard(lock_);
    while (oldest_ != nullptr) {
        message* m = oldest_;
        oldest_ = m->next;
        delete m;
    }
    newest_ = nullptr;
    count_.store(0);
}

bool jobqueue::post(message* msg, int msecs) {
    if (msg == nullptr) fatal(0xC002A, "Invalid message object");
    // On a time-out, nothing is linked and msg stays the caller's.
    if (!free_places_.wait(msecs)) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        msg->next = nullptr;
        if (newest_ != nullptr) {
            newest_->next = msg;
        } else {
            oldest_ = msg;
        }
        newest_ = msg;
        count_.fetch_add(1, std::memory_order_release);
    }
    available_.post();
    return true;
}

bool jobqueue::post(int id, intptr_t param, int msecs) {
    auto* msg = new message(id, param);
    if (post(msg, msecs)) return true;
    delete msg;
    return false;
}

message* jobqueue::dequeue(bool lock, int msecs) {
    if (!available_.wait(msecs)) return nullptr;
    std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
    if (lock) guard.lock();
    message* msg = oldest_;
    oldest_ = msg->next;
    if (oldest_ == nullptr) newest_ = nullptr;
    msg->next = nullptr;
    count_.fetch_sub(1, std::memory_order_release);
    if (lock) guard.unlock();
    free_places_.post();
    return msg;
}

}  // namespace pt
