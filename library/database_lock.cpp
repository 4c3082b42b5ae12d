#include "library/database_lock.h"

namespace {

thread_local unsigned held_here = 0;

}  // namespace

std::recursive_mutex& database_lock() {
    // Deliberately leaked: outlives every static destructor.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

void enter_database_lock() {
    database_lock().lock();
    ++held_here;
}

void leave_database_lock() {
    --held_here;
    database_lock().unlock();
}

bool database_lock_held_here() { return held_here != 0; }
