#include "library/outside_lock_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/record_lock_probe.h"
#include "runtime/logger.h"

namespace {

// The bytes SQLite's unix VFS locks in the database file: the pending byte
// at 1 GiB, the reserved byte after it, then 510 bytes of shared locks.
constexpr off_t pending_byte = 0x40000000;
constexpr off_t shared_first = pending_byte + 2;
constexpr off_t shared_size = 510;
// The lock slots of a WAL index ("-shm"): write, checkpoint, recovery and
// five read marks, from byte 120. The byte after them (every connection's
// shared "I use this index" lock) is left out.
constexpr off_t wal_index_locks = 120;
constexpr off_t wal_index_lock_count = 8;

struct kept_file {
    dev_t device;
    ino_t inode;
    int fd;
};

std::mutex kept_lock;
std::vector<kept_file> kept;  // never closed: see the header
std::atomic<bool> unknown_said{false};

// The kept descriptor of the file now at `path`, opened on first use; -1
// with errno set when there is none (ENOENT: no such file).
int descriptor_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    std::lock_guard<std::mutex> guard(kept_lock);
    for (const kept_file& f : kept) {
        if (f.device == st.st_dev && f.inode == st.st_ino) return f.fd;
    }
    if (kept.size() >= outside_lock_probe::max_files) {
        errno = EMFILE;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) opened = st;
    // Kept under the identity of what was opened (the path may have been
    // given to another file meanwhile).
    kept.push_back(kept_file{opened.st_dev, opened.st_ino, fd});
    return fd;
}

// The database's header says WAL (file format versions 2 at bytes 18, 19).
bool in_wal_mode(int fd) {
    unsigned char versions[2] = {0, 0};
    return ::pread(fd, versions, sizeof versions, 18) == static_cast<ssize_t>(sizeof versions) && versions[0] == 2 &&
           versions[1] == 2;
}

outside_lock unknown(const std::string& path, const char* what, int error) {
    if (!unknown_said.exchange(true)) {
        LOG_WARN << "Cannot tell whether another program holds the media database " << path << " (" << what << ": "
                 << std::strerror(error) << "); a refused wait for its lock is not said to be one";
    }
    return outside_lock::unknown;
}

// held, none, or unknown (fcntl failed).
outside_lock asked(const platform::record_lock_probe& p, const std::string& path) {
    if (p.state == platform::record_lock_probe::failed) return unknown(path, "fcntl", p.error);
    return p.state == platform::record_lock_probe::held ? outside_lock::held : outside_lock::none;
}

}  // namespace

outside_lock outside_lock_probe::check(const std::string& path) {
    const int db = descriptor_of(path);
    if (db < 0) return unknown(path, "open", errno);
    const bool wal = in_wal_mode(db);
    // Another process's write locks; without WAL, its read locks too.
    outside_lock found =
        asked(platform::probe_record_lock(db, !wal, pending_byte, shared_first + shared_size - pending_byte), path);
    if (found != outside_lock::none || !wal) return found;
    const std::string index = path + "-shm";
    const int shm = descriptor_of(index);
    if (shm < 0) return errno == ENOENT ? outside_lock::none : unknown(index, "open", errno);
    return asked(platform::probe_record_lock(shm, false, wal_index_locks, wal_index_lock_count), index);
}
