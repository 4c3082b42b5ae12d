#pragma once
// One SQLite connection handle. Opens the file read-write, creating it when
// missing, and applies the busy time-out: a statement that needs a lock that
// another connection holds waits up to that many milliseconds (60000 by
// default) and then fails with 5 "SQLITE_BUSY".
//
// The wait is the connection's own busy handler: it tries again after 1, 2,
// 5, 10, 15, 20, 25, 25, 25, 50, 50 ms and then every 100 ms until the
// time-out, and gives up before it (the statement fails with SQLITE_BUSY as
// after the time-out) as soon as the connection's give-up test answers true
// (its owner's thread was asked to stop) or the process gives up every wait
// (give_up_waits: the server stops). So nothing that stops waits longer than
// one step for another program's lock. While another program's hold is
// known (library/another_programs_lock.h), and while the waiting thread
// holds database_lock (library/database_lock.h: the statements of every
// other connection would wait behind it), a wait for a lock that another
// process holds gives up at once; a wait for a lock of this process's own
// connections waits as any other. A wait for another process's lock also
// gives up once it has lasted the connection's patience for another
// program (outside_patience_ms, 1500 ms unless set: a request answers
// within seconds that the library is locked instead of waiting out the busy
// time-out; the media crawler waits the whole time-out).
//
// A refused wait is the connection's result, as SQLite's error code is:
// refusal() tells whose lock refused it, another program's or this
// process's own (asked of the kernel at the refusal), until
// forget_refusal(). A refusal for another program's lock is recorded by the
// watches of the thread (library/lock_refusal_watch.h), and one that the
// lock itself caused (the patience or the time-out was over, database_lock
// was held, the hold was known; not a stop) makes the hold known
// (another_programs_lock::met): a TV that asks a grid of thumbnails one
// after another meets the hold with its first request only, which waits
// the patience; the others are refused at their first step.
//
// Every operation but open and close throws 1000 "Database not open" without
// a handle; SQLite's failures throw CppSQLite3Exception with SQLite's primary
// result code and message. One thread at a time: a connection is used by one
// thread at a time (the thread that opened it, or the thread a connection
// pool handed it to), so handles are opened without SQLite's per-connection
// mutex (SQLITE_OPEN_NOMUTEX). Before the first open SQLite's process-wide
// memory statistics are switched off: every allocation would otherwise take
// one global mutex that all connections' threads contend for.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "library/CppSQLite3Query.h"
#include "library/CppSQLite3Statement.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

// Whose lock refused a connection's wait.
enum class lock_refusal {
    none,             // no wait refused
    this_process,     // this process's own connections' (their contention)
    another_program,  // another process's (a person's sqlite3 shell, a backup)
};

class CppSQLite3DB {
public:
    using scalar_function = void (*)(sqlite3_context*, int, sqlite3_value**);
    using collation_function = int (*)(void*, int, const void*, int, const void*);

    // No handle; the busy time-out is the process default (60000 ms).
    CppSQLite3DB();
    virtual ~CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

    // Closes a handle held, then opens the file (read-write, created when
    // missing), applies the busy time-out and forgets the refusals of the
    // handle before. A failure throws and leaves no handle.
    void open(const std::string& path);
    // Closes the handle (statements still alive are finalised by their
    // owners; SQLite frees the connection when the last one goes).
    void close();
    bool is_open() const { return db_ != nullptr; }

    // Runs the whole text (every statement in it); sqlite3_changes().
    int execDML(const std::string& sql);
    // Compiles the first statement of the text and steps once; the query
    // owns the statement.
    CppSQLite3Query execQuery(const std::string& sql);
    // Column 0 of the first row as a decimal integer (NULL or a text that
    // is no number gives 0); no row or no column throws 1000 "Invalid
    // scalar query".
    int execScalar(const std::string& sql);
    CppSQLite3Statement compileStatement(const std::string& sql);
    int64_t lastRowId() const;
    // sqlite3_create_function: text representation e.g. SQLITE_ANY (5).
    void createFunction(const char* name, int args, int text_rep, void* user_data, scalar_function function,
                        scalar_function step = nullptr, void (*final)(sqlite3_context*) = nullptr);
    // sqlite3_create_collation.
    void createCollation(const char* name, int text_rep, void* user_data, collation_function compare);
    // Sets and applies the busy time-out in milliseconds.
    void setBusyTimeout(int milliseconds);
    int busyTimeout() const { return busy_timeout_ms_; }
    // How long a wait for a lock that another process holds lasts before it
    // gives up (never beyond the busy time-out); values below 0 count as 0.
    void set_outside_patience(int milliseconds) { outside_patience_ms_ = std::max(0, milliseconds); }
    int outside_patience() const { return outside_patience_ms_; }
    static constexpr int default_outside_patience_ms = 1500;
    // Asked on the connection's thread at every step of a wait for another
    // connection's lock; true ends the wait at once. Empty: never.
    void set_give_up(std::function<bool()> test) { give_up_ = std::move(test); }
    // Who held the lock of the last wait for another connection's lock that
    // ended without it (after the time-out or given up) since the last
    // forget_refusal(): the statement that waited failed with SQLITE_BUSY.
    // none when no wait was refused.
    lock_refusal refusal() const { return refusal_; }
    bool lock_refused() const { return refusal_ != lock_refusal::none; }
    void forget_refusal() { refusal_ = lock_refusal::none; }
    // Asks a statement running on this connection to stop (any thread).
    void interrupt();
    // True while a transaction is open on the connection (not autocommit).
    bool inTransaction() const;
    // The file of the open connection ("" when closed).
    std::string file() const;
    // The handle, for the few calls the wrapper does not cover; null while
    // closed.
    sqlite3* handle() const { return db_; }

    // The busy time-out of connections constructed from now on. 60000 ms
    // unless a test shortens it; values below 0 count as 0.
    static void set_default_busy_timeout(int milliseconds);
    static int default_busy_timeout();
    // Process-wide SQLite settings, applied once before SQLite starts (the
    // first open calls it; calling it earlier does no harm).
    static void configure_library();
    // While true, every connection of the process gives up a wait for
    // another connection's lock within one step instead of waiting out its
    // time-out (the server stops: a write that meets another program's lock
    // fails as it would after the time-out). Any thread.
    static void give_up_waits(bool on);

private:
    void check_db() const;
    // sqlite3_busy_handler: count is 0 at the first call of each wait.
    static int busy_wait(void* self, int count);
    // Ends a wait without the lock; `outside`: another process held it;
    // `met`: the lock ended the wait (not a stop): the hold is reported.
    void refuse(bool outside, bool met);
    bool another_program_holds() const;

    sqlite3* db_ = nullptr;
    int busy_timeout_ms_;
    int outside_patience_ms_ = default_outside_patience_ms;
    std::function<bool()> give_up_;
    std::chrono::steady_clock::time_point wait_began_{};
    lock_refusal refusal_ = lock_refusal::none;
};

// Shortens the connection's busy time-out to at most `ms` while it lives.
class shortened_wait {
public:
    shortened_wait(CppSQLite3DB& db, int ms) : db_(db), full_(db.busyTimeout()) {
        db_.setBusyTimeout(std::min(full_, ms));
    }
    ~shortened_wait() { db_.setBusyTimeout(full_); }
    shortened_wait(const shortened_wait&) = delete;
    shortened_wait& operator=(const shortened_wait&) = delete;

private:
    CppSQLite3DB& db_;
    const int full_;
};
