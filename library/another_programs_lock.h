#pragma once
// Another program's lock on the media database (a person's sqlite3 shell in
// a transaction or in exclusive mode, a backup tool): the one place where
// the server knows of it.
//
// A connection's wait for a lock (CppSQLite3DB) that ends without the lock
// fails its statement with SQLITE_BUSY, and the connection's refusal() says
// whose lock it was: this process's own connections', or another
// program's, asked of the kernel (library/outside_lock_probe.h). That
// result is the caller's to read, and the caller says what it does about
// it: the library's operations fail without an error line
// (library/database_failure.h), a listing goes on without a write it can do
// without (library/dispensable_write.h), the media crawler and the video
// rescanner wait for the lock (crawler/lock_wait.h), a request is answered
// that the library is locked (library/lock_refusal_watch.h).
//
// What is known here for the whole process is the hold: a refusal for
// another program's lock makes it known (met) for known_ms; while it is
// known, every connection's wait for another process's lock gives up at its
// first step instead of waiting its patience, so that a hold costs the
// patience once, not once per request; a hold that nobody meets for known_ms
// counts as over, and a wait for it waits its patience again. The log says
// it once per episode: the first meeting says that the file is locked by
// another program (a warning), and let_go ends the episode with one line
// when the file is free again. An episode lasts while meetings come within
// known_ms of each other, or until let_go. Any thread.
#include <string>

class another_programs_lock {
public:
    static constexpr int known_ms = 5000;

    // Whether another process holds a lock on the database `file` that
    // keeps this process's connections out, asked of the kernel now; false
    // when it cannot be told.
    static bool holds(const std::string& file);
    // A refusal for another program's lock on `file` was met: the hold is
    // known from now for known_ms, said in the log when it begins an
    // episode, and recorded by the watches of this thread
    // (lock_refusal_watch::record).
    static void met(const std::string& file);
    static bool known();
    // The file is free of other programs' locks (whoever found it so): the
    // hold is no longer known, and an episode that was said ends with one
    // line (info).
    static void let_go(const std::string& file);
};
