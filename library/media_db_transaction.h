#pragma once
// A scoped transaction on one media_database connection: rolled back unless
// committed.
//
//   media_db_transaction tr(db);
//   tr.begin();
//   ...                        // statements; an exception rolls back
//   tr.end(true);              // commit
//
// Transactions nest by object, not in SQLite: begin on a connection that is
// already inside a transaction (another object's, or the caller's) leaves
// this object inactive, its end does nothing, and the outer transaction
// decides for every statement.
//
// begin runs "begin immediate transaction;": the connection takes the
// write lock at once (waiting up to the busy time-out). With the database in
// WAL mode a deferred transaction that reads and then writes would fail at
// its first write, without waiting, whenever another connection committed
// in between; taking the lock first makes the writes wait instead.
//
// A failed COMMIT never leaves the connection inside the transaction (which
// would silently swallow every later write of the connection): the commit is
// tried once more, then the transaction is rolled back and an error logged.
//
// A begin that fails (the write lock stayed busy: another connection or
// another program holds it) throws its CppSQLite3Exception: the operation
// ends in its error handling with nothing changed, never with its
// statements run one by one without the transaction. end never throws.
// One thread at a time (the connection's).
class media_database;

class media_db_transaction {
public:
    explicit media_db_transaction(media_database& db);
    // end(false): an active transaction is rolled back.
    virtual ~media_db_transaction();
    media_db_transaction(const media_db_transaction&) = delete;
    media_db_transaction& operator=(const media_db_transaction&) = delete;

    // Nothing when active, and nothing (inactive) inside a transaction
    // already open on the connection. Otherwise opens one and is active; a
    // failure (the write lock refused, a closed connection) throws
    // CppSQLite3Exception and leaves it inactive.
    void begin();
    // begin for a caller to which a refused begin is an answer: false when
    // the transaction could not be opened, the failure logged at error
    // level unless it was a refusal for another program's lock
    // (library/database_failure.h: whoever answers says the library is
    // locked). True also inside a transaction already open (inactive).
    bool try_begin();
    // 0 when inactive. Otherwise commits (commit true) or rolls back, and
    // returns the connection's change count, 0 on failure. Inactive after.
    int end(bool commit);
    bool active() const { return active_; }
    // True after an end(true) of this object that could not commit (its
    // changes were rolled back).
    bool commit_failed() const { return commit_failed_; }
    // Whether that commit failed for a full disk (SQLITE_FULL).
    bool commit_found_disk_full() const;

private:
    media_database& db_;
    bool active_ = false;
    bool commit_failed_ = false;
    int commit_error_ = 0;
};
