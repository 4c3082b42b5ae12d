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
// its idle time), release_idle_memory runs every registered release (a
// layer's memory that is of no use to the next request), then
// release_free_memory. Caches that make the next request fast are not
// released here (the media database's waiting connections stay open). A release is a function that lives as long as the
// process and may run on any thread; registering one twice runs it once.
void add_idle_release(void (*release)());
void release_idle_memory();

}  // namespace pt
