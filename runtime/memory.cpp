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

void release_free_memory() { ::malloc_trim(0); }

void release_idle_memory() { release_free_memory(); }

}  // namespace pt
