#pragma once
// Atomic operations on plain 32-bit integers, each with a full barrier.
// New code keeps its counters in std::atomic; these serve the places that
// share a plain int (reference counts of blocks laid out in raw memory).
#include <cstdint>

namespace pt {

// Stores value, returns the old value.
inline int32_t pexchange(int32_t* target, int32_t value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// Adds one, returns the new value.
inline int32_t pincrement(int32_t* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }

// Subtracts one, returns the new value.
inline int32_t pdecrement(int32_t* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }

}  // namespace pt
