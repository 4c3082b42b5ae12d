#pragma once
// A plain lock, re-entrant for the thread that holds it. Usable with
// pt::scopelock and with the standard lock holders (lock/unlock/try_lock).
#include <mutex>

#include "runtime/noncopyable.h"

namespace pt {

class mutex : private noncopyable {
public:
    mutex() = default;
    ~mutex() = default;

    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }

    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }
    bool try_lock() { return m_.try_lock(); }

private:
    std::recursive_mutex m_;
};

}  // namespace pt
