/*
 * Implements the reference count: release() deletes at zero, and the virtual hooks do nothing by
 * default.
 */
#include "runtime/component.h"

namespace pt {

component::~component() = default;

int32_t component::release() {
    const int32_t left = refcount_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
}

void component::freenotify(component*) {}

int component::classid() { return 0; }

}  // namespace pt
