#pragma once
// The state of the library that listings of children are read from, as one
// read transaction sees it: two reads that find the same state read the
// same rows of MEDIA, MEDIA_SHARE and MEDIA_PATH, whichever connection or
// process made the commits before them. What a reader derived from those
// rows (a listing of children, say) can serve every connection that finds
// the same state.
//
// The state is the one row of LIBRARY_STATE (ID 1):
//   EPOCH    a random number given when the row is made: a file made anew
//            (a library moved aside and replaced, a copy put back) never
//            repeats the states of the file before it;
//   CHANGES  raised by triggers after every insert, update and delete of a
//            row of MEDIA, MEDIA_SHARE or MEDIA_PATH, in the transaction of
//            the change. Triggers belong to the file, so every writer runs
//            them: this program's connections, another process, a person's
//            sqlite3 shell. A transaction that is rolled back takes its
//            raises back with it.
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

    bool operator==(const library_state& o) const { return epoch == o.epoch && changes == o.changes; }
    bool operator!=(const library_state& o) const { return !(*this == o); }
};
