#pragma once
// pt::component: the reference-counted base of the stream family.
//
// The count starts at 0. addref/release are atomic; release deletes the
// object when the count drops to 0 (only for objects created with new). A
// component embedded in another object (the output side of a duplex stream)
// is held by one reference of its owner for its whole life, so a release
// by someone else never deletes it.
#include <atomic>
#include <cstdint>

#include "runtime/unknown.h"

namespace pt {

class component : public unknown {
public:
    component() = default;
    ~component() override;
    component(const component&) = delete;
    component& operator=(const component&) = delete;

    // Adds one reference; returns the new count.
    int32_t addref() { return refcount_.fetch_add(1) + 1; }
    // Drops one reference; deletes the object at 0. Returns the new count.
    int32_t release();
    int32_t get_refcount() const { return refcount_.load(); }

    // Notification hook: a component that this one refers to is going away.
    virtual void freenotify(component* sender);
    // Class identifier: 0 here; streams answer their own (see iobase.h).
    virtual int classid();

private:
    std::atomic<int32_t> refcount_{0};
};

}  // namespace pt
