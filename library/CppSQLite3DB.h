#pragma once
// One SQLite connection handle. Opens the file read-write, creating it when
// missing, and applies the busy time-out: a statement that needs a lock that
// another connection holds waits up to that many milliseconds (60000 by
// default) and then fails with 5 "SQLITE_BUSY".
//
// Every operation but open and close throws 1000 "Database not open" without
// a handle; SQLite's failures throw CppSQLite3Exception with SQLite's primary
// result code and message. One thread at a time: a connection is used by one
// thread at a time (the thread that opened it, or the thread a connection
// pool handed it to), so handles are opened without SQLite's per-connection
// mutex (SQLITE_OPEN_NOMUTEX). Before the first open SQLite's process-wide
// memory statistics are switched off: every allocation would otherwise take
// one global mutex that all connections' threads contend for.
#include <cstdint>
#include <string>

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
    // missing) and applies the busy time-out. A failure throws and leaves
    // no handle.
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
    // Asks a statement running on this connection to stop (any thread).
    void interrupt();
    // True while a transaction is open on the connection (not autocommit).
    bool inTransaction() const;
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

private:
    void check_db() const;

    sqlite3* db_ = nullptr;
    int busy_timeout_ms_;
};
