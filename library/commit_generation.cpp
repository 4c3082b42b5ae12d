/*
 * Counts commits process-wide from SQLite's WAL hook, which watch_commits installs per connection;
 * the same hook also runs the passive checkpoint.
 */
#include "library/commit_generation.h"

#include <atomic>

#include <sqlite3.h>

namespace {

std::atomic<uint64_t> commits{0};

int after_commit(void*, sqlite3* db, const char* name, int pages) {
    commits.fetch_add(1, std::memory_order_acq_rel);
    // With 1000 pages in the log a commit checkpoints; with 999 it does not.
    if (pages >= auto_checkpoint_pages)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

}  // namespace

uint64_t commit_generation() { return commits.load(std::memory_order_acquire); }

void watch_commits(sqlite3* db) {
    if (db != nullptr) sqlite3_wal_hook(db, &after_commit, nullptr);
}
