#pragma once
// A count of the commits this process has made to its media databases,
// taken after each commit has taken place (SQLite's WAL hook, installed on
// every media_database connection by watch_commits). A reader that finds
// the same count before its read transaction begins and after its reads
// read the library exactly as it was at that count: what it derived from
// it (a listing of children, say) can serve every connection until the
// count moves.
//
// Only WAL-mode files report their commits this way (the hook is SQLite's
// post-commit notice of WAL mode); a connection on a file in another
// journal mode must not rely on the count (media_database::in_wal_mode).
// The hook also takes over SQLite's automatic checkpoint, which it replaces:
// a passive checkpoint once the log holds auto_checkpoint_pages pages, as
// SQLite's own default does.
#include <cstdint>

struct sqlite3;

constexpr int auto_checkpoint_pages = 1000;

uint64_t commit_generation();
void watch_commits(sqlite3* db);
