#include "library/database_lock.h"

std::recursive_mutex& database_lock() {
    // Deliberately leaked: outlives every static destructor.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}
