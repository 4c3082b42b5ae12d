#pragma once
// Read-write lock: many readers or one writer. Not re-entrant. Usable with
// std::shared_lock (readers) and std::unique_lock (writers).
#include <shared_mutex>

#include "runtime/noncopyable.h"

namespace pt {

class rwlock : private noncopyable {
public:
    rwlock();  // failure to build the lock is fatal 0xC0029 "rwlock failed"
    ~rwlock();

    void rdlock() { m_.lock_shared(); }
    void rdunlock() { m_.unlock_shared(); }
    void wrlock() { m_.lock(); }
    void wrunlock() { m_.unlock(); }

    void lock_shared() { m_.lock_shared(); }
    void unlock_shared() { m_.unlock_shared(); }
    bool try_lock_shared() { return m_.try_lock_shared(); }
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::shared_mutex m_;
};

}  // namespace pt
