#pragma once
// A scoped read transaction on one media_database connection: every read
// between begin and the end of the scope sees the library as it was at the
// first of them, and the connection takes its read locks once instead of
// once per statement (what a listing of many single-row reads costs most).
//
//   media_db_snapshot snapshot(db);
//   snapshot.begin();           // "begin deferred transaction;"
//   ...                         // reads only
//                               // ended ("commit") at scope end
//
// For reads only: a write inside it would need the write lock at its first
// write and fail at once when another connection committed meanwhile (use
// media_db_transaction to write). Inside a transaction that is already open
// it does nothing. begin and the end never throw; a failed begin leaves the
// reads in autocommit mode.
class media_database;

class media_db_snapshot {
public:
    explicit media_db_snapshot(media_database& db);
    virtual ~media_db_snapshot();
    media_db_snapshot(const media_db_snapshot&) = delete;
    media_db_snapshot& operator=(const media_db_snapshot&) = delete;

    void begin();

private:
    media_database& db_;
    bool active_ = false;
};
