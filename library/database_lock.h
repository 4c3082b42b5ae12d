#pragma once
// The process-wide lock over the cached prepared statements of every
// media_database connection (see database_statement). Re-entrant for the
// thread that holds it. Never destroyed: threads still running while the
// process exits (the media scanner, detached workers) can still take and
// leave it.
//
// It is taken only through a database_lock_guard, which counts it for the
// thread, so that a wait for a file lock can tell whether it would keep
// every other connection's statements waiting behind it (CppSQLite3DB's
// busy handler gives such a wait up at once when another program holds the
// file). The mutex itself is not reachable from outside this unit: a plain
// lock of it would hold the lock uncounted.

// Holds database_lock while it lives (entered at construction, left at the
// end; re-entrant).
class database_lock_guard {
public:
    database_lock_guard();
    ~database_lock_guard();
    database_lock_guard(const database_lock_guard&) = delete;
    database_lock_guard& operator=(const database_lock_guard&) = delete;
};

// Whether the calling thread holds database_lock.
bool database_lock_held_here();
