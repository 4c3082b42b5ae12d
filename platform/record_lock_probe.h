#pragma once
// Whether another process holds a POSIX record lock (fcntl) on a range of
// bytes of an open file. F_GETLK reports only locks that would keep this
// process from taking its own, and a process's own record locks never
// conflict with each other: so only other processes' locks are reported,
// whichever of this process's descriptors holds the locks or asks.
//
// Mind what the descriptor is: closing any descriptor of a file drops every
// record lock this process holds on that file (POSIX), so a descriptor
// opened only to ask must stay open as long as the process may hold locks
// on the file through others.
#include <sys/types.h>

namespace platform {

struct record_lock_probe {
    enum state_t { free, held, failed };
    state_t state = failed;
    pid_t holder = 0;  // held: the process that holds it (0 when not visible here)
    int error = 0;     // failed: errno of fcntl
};

// Asks whether a lock of `exclusive` kind (a write lock; false: a read lock)
// on `length` bytes from `start` of the file open on `fd` would conflict
// with a lock another process holds: any lock for a write lock, another
// process's write lock for a read lock. Never takes or changes a lock.
record_lock_probe probe_record_lock(int fd, bool exclusive, off_t start, off_t length);

}  // namespace platform
