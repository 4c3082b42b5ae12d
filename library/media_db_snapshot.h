#pragma once
// A scoped read transaction on one media_database connection: every read
// between begin and the end of the scope sees the library as it was at the
// first of them, and the connection takes its read locks once instead of
// once per statement (what a listing of many single-row reads costs most).
//
//   media_db_snapshot snapshot(db);
//   snapshot.begin();           // "begin deferred transaction;"
//   snapshot.state();           // the library state its reads see
//   ...                         // reads only
//                               // ended ("commit") at scope end
//
// For reads only: a write inside it would need the write lock at its first
// write and fail at once when another connection committed meanwhile (use
// media_db_transaction to write). Inside a transaction that is already open
// it does nothing. begin and the end never throw; a failed begin leaves the
// reads in autocommit mode.
//
// state() reads the library state (library_state.h) inside the snapshot,
// so that it is the state of exactly the rows the snapshot's reads see. It
// answers only when the snapshot began here: in autocommit mode each read
// sees the library of its own moment, and inside a transaction opened by
// someone else the reads may see that transaction's own changes, which a
// rollback can take back. None as well when the row cannot be read (a file
// that was never opened with the schema check).
#include <optional>

#include "library/library_state.h"

class media_database;

class media_db_snapshot {
public:
    explicit media_db_snapshot(media_database& db);
    virtual ~media_db_snapshot();
    media_db_snapshot(const media_db_snapshot&) = delete;
    media_db_snapshot& operator=(const media_db_snapshot&) = delete;

    void begin();
    std::optional<library_state> state();

private:
    media_database& db_;
    bool active_ = false;
};
