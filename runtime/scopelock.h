#pragma once
// Holds a pt::mutex for the lifetime of the object.
#include "runtime/mutex.h"
#include "runtime/noncopyable.h"

namespace pt {

class scopelock : private noncopyable {
public:
    explicit scopelock(mutex& m) : m_(m) { m_.enter(); }
    ~scopelock() { m_.leave(); }

private:
    mutex& m_;
};

}  // namespace pt
