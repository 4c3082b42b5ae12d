#pragma once
// Base of the runtime classes that own a resource and must not be copied
// (queues, lists, peers).

namespace pt {

class noncopyable {
protected:
    noncopyable() = default;
    ~noncopyable() = default;

public:
    noncopyable(const noncopyable&) = delete;
    noncopyable& operator=(const noncopyable&) = delete;
};

}  // namespace pt
