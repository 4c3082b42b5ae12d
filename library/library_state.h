#pragma once
// The state of the library that listings of children are read from, as one
// read transaction sees it: two reads that find the same state read the
// same rows of MEDIA, MEDIA_SHARE and MEDIA_PATH, whichever connection or
// process made the commits before them. What a reader derived from those
// rows (a listing of children, say) can serve every connection that finds
// the same state.
//
// The state is the one row of LIBRARY_STATE (ID 1), and the file it was
// read from:
//   EPOCH    a random number given when the row is made: a file made anew
//            (a library moved aside and replaced, one deleted and created
//            again) never repeats the states of the file before it;
//   CHANGES  raised by triggers after every insert, update and delete of a
//            row of MEDIA, MEDIA_SHARE or MEDIA_PATH, in the transaction of
//            the change. Triggers belong to the file, so every writer runs
//            them: this program's connections, another process, a person's
//            sqlite3 shell. A transaction that is rolled back takes its
//            raises back with it;
//   the file the reading connection opened (device and inode, taken when
//            it opened the file): a copy put back in the database's place
//            carries the EPOCH of the file it was copied from and may reach
//            the same count with other rows, but it is another file, so its
//            states never equal those read from the file it replaced, by a
//            connection still open on that one or by one before. What this
//            cannot tell apart is a file overwritten in place (its bytes
//            rewritten, as "cp copy.db korvelandine.db" does) while the
//            server runs: that breaks the library for SQLite itself, whose
//            open connections and log belong to the old contents; stop the
//            server before putting a copy back that way.
// The table and its triggers are added at every open with the schema check
// (a file of schema version 10 made before them gets them without a new
// version; a program that does not know them reads and writes the file as
// before, its writes raising the count all the same).
//
// The state is only worth something when read inside the read transaction
// whose rows it stands for (media_db_snapshot::state): read before or after
// it, another commit may come in between.
#include <cstdint>

struct library_state {
    int64_t epoch = 0;
    int64_t changes = 0;
    uint64_t file_device = 0;
    uint64_t file_inode = 0;

    // The same file, and in it the same epoch (states that may follow each other).
    bool same_epoch(const library_state& o) const {
        return epoch == o.epoch && file_device == o.file_device && file_inode == o.file_inode;
    }
    bool operator==(const library_state& o) const { return same_epoch(o) && changes == o.changes; }
    bool operator!=(const library_state& o) const { return !(*this == o); }
};
