#include "runtime/memory.h"

#include <malloc.h>

#include <cstdlib>

#include "runtime/fatal.h"

namespace pt {

namespace {
[[noreturn]] void out_of_memory() { fatal(0xC0005, "Not enough memory"); }
}  // namespace

void* memalloc(std::size_t size) {
    if (size == 0) return nullptr;
    void* p = std::malloc(size);
    if (p == nullptr) out_of_memory();
    return p;
}

void* memrealloc(void* block, std::size_t size) {
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    void* p = std::realloc(block, size);
    if (p == nullptr) out_of_memory();
    return p;
}

void memfree(void* block) { std::free(block); }

void release_free_memory() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer build allocates through the sanitizer's own allocator:
    // glibc's malloc holds nothing to give back, and its arenas may never
    // have been set up (malloc_trim would walk an empty one).
#else
    ::malloc_trim(0);
#endif
}

void release_idle_memory() { release_free_memory(); }

}  // namespace pt
