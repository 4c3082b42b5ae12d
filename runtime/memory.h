#pragma once
// Runtime memory: malloc/realloc/free whose failure ends the process with
// fatal 0xC0005 "Not enough memory" instead of returning null, and the
// return of free memory to the system.
#include <cstddef>

namespace pt {

// Size 0 gives null.
void* memalloc(std::size_t size);
// Size 0 frees the block and gives null; a null block is allocated.
void* memrealloc(void* block, std::size_t size);
// Null is ignored.
void memfree(void* block);

// Gives the memory that malloc holds free (in every thread's arena) back to
// the system: after a large answer, or when the process has gone idle.
void release_free_memory();

// Once the process has gone idle (the last waiting HTTP worker ended after
// its idle time): gives free memory back (release_free_memory). Caches that
// make the next request fast are kept (the media database's waiting
// connections stay open with their statements and page caches).
void release_idle_memory();

}  // namespace pt
