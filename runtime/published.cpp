/*
 * Hands out process-wide generation numbers, a new one for each call, starting at 2.
 */
#include "runtime/published.h"

namespace pt {

uint64_t next_published_generation() {
    static std::atomic<uint64_t> generation{1};
    return generation.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace pt
