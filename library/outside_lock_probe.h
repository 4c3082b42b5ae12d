#pragma once
// Whether another process (a person's sqlite3 shell, a backup tool) holds a
// lock on a database file that keeps this process's connections out, asked
// of the kernel: SQLite's locks are POSIX record locks on fixed bytes of the
// database file and, in WAL mode, of its "-shm" file, and F_GETLK reports
// only other processes' locks (platform/record_lock_probe.h). Waits that
// this process's own connections cause each other are never reported.
//
// What counts (what a connection of ours may wait for):
//   - a write lock of another process on the database file's lock bytes
//     (its pending, reserved or exclusive lock: a writer, or a connection in
//     locking_mode=EXCLUSIVE);
//   - a file not in WAL mode: also another process's read lock there (its
//     readers keep our writes from committing);
//   - a file in WAL mode: another process's write lock on the lock bytes of
//     the "-shm" file (its write transaction, a checkpoint, a recovery).
//     Readers of a WAL file keep no connection of ours waiting.
//
// The descriptors used to ask are opened once per file (read-only) and kept
// until the process ends: closing one would drop the locks that SQLite
// holds on the same file for this process. A file put in another's place is
// another file (device and inode); at most max_files are kept, and a file
// beyond them is answered "unknown".
#include <cstddef>
#include <string>

enum class outside_lock { none, held, unknown };

class outside_lock_probe {
public:
    // The database file `path` (and its "-shm" file when it is in WAL mode).
    // unknown (said once in the log) when a file cannot be opened or asked.
    static outside_lock check(const std::string& path);

    static constexpr std::size_t max_files = 128;
};
