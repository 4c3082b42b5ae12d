#pragma once
// Runtime memory: malloc/realloc/free whose failure ends the process with
// fatal 0xC0005 "Not enough memory" instead of returning null.
#include <cstddef>

namespace pt {

// Size 0 gives null.
void* memalloc(std::size_t size);
// Size 0 frees the block and gives null; a null block is allocated.
void* memrealloc(void* block, std::size_t size);
// Null is ignored.
void memfree(void* block);

}  // namespace pt
