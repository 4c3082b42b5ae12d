/*
 * A leaked recursive mutex plus a per-thread count of the guards that hold it.
 */
#include "library/database_lock.h"

#include <mutex>

namespace {

std::recursive_mutex& database_lock() {
    // Deliberately leaked: outlives every static destructor.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

// Nested guards each add one; it is zero only once the outermost has left.
thread_local unsigned held_here = 0;

}  // namespace

database_lock_guard::database_lock_guard() {
    database_lock().lock();
    ++held_here;
}

database_lock_guard::~database_lock_guard() {
    --held_here;
    database_lock().unlock();
}

bool database_lock_held_here() { return held_here != 0; }
