#include "runtime/rwlock.h"

namespace pt {

// std::shared_mutex on glibc is a pthread rwlock whose initialisation cannot
// fail; the fatal "rwlock failed" of other platforms has no cause here.
rwlock::rwlock() = default;
rwlock::~rwlock() = default;

}  // namespace pt
