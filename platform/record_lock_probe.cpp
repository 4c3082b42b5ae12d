/*
 * Builds the lock description from the arguments and asks fcntl F_GETLK. When nothing conflicts,
 * l_type comes back as F_UNLCK. Otherwise the conflicting lock is filled in, and its l_pid becomes
 * holder. A length of 0 reaches to the end of the file.
 */
#include "platform/record_lock_probe.h"

#include <fcntl.h>

#include <cerrno>

namespace platform {

record_lock_probe probe_record_lock(int fd, bool exclusive, off_t start, off_t length) {
    record_lock_probe out;
    struct flock lock {};
    lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (::fcntl(fd, F_GETLK, &lock) != 0) {
        out.error = errno;
        return out;
    }
    if (lock.l_type == F_UNLCK) {
        out.state = record_lock_probe::free;
    } else {
        out.state = record_lock_probe::held;
        out.holder = lock.l_pid;
    }
    return out;
}

}  // namespace platform
