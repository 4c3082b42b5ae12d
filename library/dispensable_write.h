#pragma once
// A write that its caller can go without while another program holds the
// database's write lock, such as the container rows a listing makes for
// the names it lists for the first time: the listing then leaves those
// names out instead of failing, and they come with a listing after the lock
// goes.
//
// While the object lives, the connection's waits for a lock that another
// process holds give up at once (its outside patience is 0), so that nobody
// waits for a write that can be left out; a wait for a lock of this
// process's own connections (the crawler's transaction) waits as ever. Such
// a refusal is the caller's to answer: the object's watch keeps it
// (lock_refusal_watch::keeps), so that a request that went on without the
// write is not refused as one that failed for the lock. refused() tells
// whether it met another program's lock.
//
//   dispensable_write write(db.connection());
//   try {
//       transaction.begin();
//       ...
//   } catch (const CppSQLite3Exception&) {
//       if (!write.refused()) throw;
//       ... go on without the rows
//   }
#include "library/CppSQLite3DB.h"
#include "library/lock_refusal_watch.h"

class dispensable_write {
public:
    explicit dispensable_write(CppSQLite3DB& connection)
        : connection_(connection), patience_(connection.outside_patience()), watch_(lock_refusal_watch::keeps) {
        connection_.set_outside_patience(0);
    }
    ~dispensable_write() { connection_.set_outside_patience(patience_); }
    dispensable_write(const dispensable_write&) = delete;
    dispensable_write& operator=(const dispensable_write&) = delete;

    // Whether a wait for another program's lock gave up since the object
    // was made.
    bool refused() const { return watch_.met(); }

private:
    CppSQLite3DB& connection_;
    const int patience_;
    const lock_refusal_watch watch_;
};
