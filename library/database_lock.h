#pragma once
// The process-wide lock over the cached prepared statements of every
// media_database connection (see database_statement). Re-entrant for the
// thread that holds it. Never destroyed: threads still running while the
// process exits (the media scanner, detached workers) can still take and
// leave it.
#include <mutex>

std::recursive_mutex& database_lock();
