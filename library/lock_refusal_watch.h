#pragma once
// Whether this thread gave up a wait for another program's lock on the
// database since the watch was made (any connection; CppSQLite3DB), or
// found the library unservable for such a lock (its schema waits for it):
// a request that met the lock failed for it, and what it made of the
// failure (an empty list, a missing row) is no answer to give. Waits
// refused for this process's own locks are not seen.
//
//   lock_refusal_watch watch;
//   ... reads and writes ...
//   if (watch.met()) throw <a refusal that says the library is locked>;
#include "library/CppSQLite3DB.h"

class lock_refusal_watch {
public:
    lock_refusal_watch() : start_(CppSQLite3DB::outside_refusals_on_this_thread()) {}
    bool met() const { return CppSQLite3DB::outside_refusals_on_this_thread() != start_; }

private:
    unsigned start_;
};
