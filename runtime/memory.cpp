#include "runtime/memory.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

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

namespace {

std::mutex idle_release_lock;
std::vector<void (*)()>& idle_releases() {
    static auto* releases = new std::vector<void (*)()>;  // used by threads that outlive the statics
    return *releases;
}

}  // namespace

void add_idle_release(void (*release)()) {
    std::lock_guard<std::mutex> guard(idle_release_lock);
    std::vector<void (*)()>& releases = idle_releases();
    if (std::find(releases.begin(), releases.end(), release) == releases.end()) releases.push_back(release);
}

void release_idle_memory() {
    std::vector<void (*)()> releases;
    {
        std::lock_guard<std::mutex> guard(idle_release_lock);
        releases = idle_releases();
    }
    for (void (*release)() : releases) release();
    release_free_memory();
}

}  // namespace pt
