#pragma once
// The process-wide lock over the cached prepared statements of every
// media_database connection (see database_statement). Re-entrant for the
// thread that holds it. Never destroyed: threads still running while the
// process exits (the media scanner, detached workers) can still take and
// leave it.
//
// enter_database_lock and leave_database_lock take and leave it keeping
// count for the thread, so that a wait for a file lock can tell whether it
// would keep every other connection's statements waiting behind it
// (CppSQLite3DB's busy handler gives such a wait up at once when another
// program holds the file).
#include <mutex>

std::recursive_mutex& database_lock();
void enter_database_lock();
void leave_database_lock();
// Whether the calling thread holds database_lock through enter_database_lock.
bool database_lock_held_here();
