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
// known (hold_known), and while the waiting thread holds database_lock
// (library/database_lock.h: the statements of every other connection would
// wait behind it), a wait for a lock that another process holds
// (library/outside_lock_probe.h) gives up at once; a wait for a lock of this
// process's own connections waits as any other. A wait for another
// process's lock also gives up once it has lasted the connection's
// patience for another program (outside_patience_ms, 1500 ms unless set:
// a request answers within seconds that the library is locked instead of
// waiting out the busy time-out; the media crawler waits the whole time-out).
//
// A refused wait is told apart by who held the lock at the refusal: another
// process (refused_for_another_program, counted for the thread) or this
// one (its own connections' contention: only lock_refused). A refusal for
// another process's lock that the lock itself caused (the patience or the
// time-out was over, database_lock was held, the hold was known; not a
// stop) reports the hold (report_hold): a TV that asks a grid of
// thumbnails one after another meets the hold with its first request only,
// which waits the patience; the others are refused at their first step,
// and the log says it once, not once per request.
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
    // Whether a wait for another connection's lock ended without the lock
    // (after the time-out or given up) since the last forget_refusal(): the
    // statement that waited failed with SQLITE_BUSY.
    bool lock_refused() const { return lock_refused_; }
    // Whether the last such refused wait since forget_refusal() was for a
    // lock that another process held (not this process's own connections).
    bool refused_for_another_program() const { return refused_for_another_; }
    void forget_refusal() {
        lock_refused_ = false;
        refused_for_another_ = false;
    }
    // Asks a statement running on this connection to stop (any thread).
    void interrupt();
    // True while a transaction is open on the connection (not autocommit).
    bool inTransaction() const;
    // The file of the open connection ("" when closed).
    std::string file() const;
    // Whether another process holds a lock on the file that keeps this
    // connection out, asked of the kernel now (outside_lock_probe); false
    // when closed or when it cannot be told.
    bool another_program_holds() const;
    // Whether the lock that refused this connection last was another
    // program's: its wait was refused for such a lock
    // (refused_for_another_program), or another process holds one on the
    // file now (SQLite refuses some waits without its busy handler).
    bool locked_by_another_program() const { return refused_for_another_ || another_program_holds(); }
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
    // While true (another program is known to hold the database: a wait
    // was refused for its lock, the server's start or the media crawler
    // found it locked), a wait for a lock that another process holds gives
    // up at once: a request that meets the hold is refused at once, not
    // after its patience. Waits for this process's own locks wait as ever.
    // set_hold_known(true) makes it known for hold_known_ms: whoever meets
    // the hold says so again (each refusal, the crawler at each of its
    // tries), and a hold nobody reports any more is waited for again, as
    // any lock. Nothing is logged (report_hold logs).
    static void set_hold_known(bool on);
    static bool hold_known();
    static constexpr int hold_known_ms = 5000;
    // Another program's hold on the database `file` was met: it is known
    // for hold_known_ms from now. The first report of an episode says in
    // the log, once, that the file is locked by another program (warning);
    // an episode lasts while reports come within hold_known_ms of each
    // other, until report_hold_ended. Any thread.
    static void report_hold(const std::string& file);
    // The file is free of other programs' locks (the media crawler had it):
    // the hold is no longer known, and an episode that was said in the log
    // ends with one line (info). Any thread.
    static void report_hold_ended(const std::string& file);
    // How many waits for a lock that another process held this thread gave
    // up (any connection), counted from the start of the thread: a request
    // compares it before and after to tell a failure for another program's
    // lock (library/lock_refusal_watch.h). Waits refused for this process's
    // own locks are not counted.
    static unsigned outside_refusals_on_this_thread();
    // Counts one such refusal on this thread without a wait: the library
    // cannot be served for another program's lock (its schema waits for it).
    static void count_outside_refusal();
    // Sets this thread's count back to `mark`, an earlier value of
    // outside_refusals_on_this_thread(): the refusals since were answered by
    // the code that met them, which went on without what it could not write
    // (library/dispensable_write.h), and are no failure of the request.
    static void take_back_outside_refusals(unsigned mark);

private:
    void check_db() const;
    // sqlite3_busy_handler: count is 0 at the first call of each wait.
    static int busy_wait(void* self, int count);
    // Ends a wait without the lock; `outside`: another process held it;
    // `met`: the lock ended the wait (not a stop): the hold is reported.
    void refuse(bool outside, bool met);

    sqlite3* db_ = nullptr;
    int busy_timeout_ms_;
    int outside_patience_ms_ = default_outside_patience_ms;
    std::function<bool()> give_up_;
    std::chrono::steady_clock::time_point wait_began_{};
    bool lock_refused_ = false;
    bool refused_for_another_ = false;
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
