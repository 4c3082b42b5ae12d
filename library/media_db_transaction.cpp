#include "library/media_db_transaction.h"

#include <sqlite3.h>

#include "library/CppSQLite3Exception.h"
#include "library/database_failure.h"
#include "library/media_database.h"
#include "runtime/logger.h"

media_db_transaction::media_db_transaction(media_database& db) : db_(db) {}

media_db_transaction::~media_db_transaction() { end(false); }

void media_db_transaction::begin() {
    if (active_) return;
    commit_failed_ = false;
    commit_error_ = 0;
    CppSQLite3DB& connection = db_.connection();
    if (!connection.is_open()) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
    // Already inside a transaction: the outer one decides.
    if (connection.inTransaction()) return;
    // A refusal (the write lock stayed busy) is thrown: none of the
    // operation's statements may run on without the transaction.
    connection.execDML("begin immediate transaction;");
    active_ = true;
}

bool media_db_transaction::try_begin() {
    try {
        begin();
        return true;
    } catch (const CppSQLite3Exception& e) {
        if (!refused_for_another_programs_lock(e, &db_.connection())) {
            LOG_ERROR << "SQLite error " << e.errorCode() << ": " << e.errorMessage();
        }
        return false;
    }
}

bool media_db_transaction::commit_found_disk_full() const { return commit_failed_ && commit_error_ == SQLITE_FULL; }

int media_db_transaction::end(bool commit) {
    if (!active_) return 0;
    active_ = false;
    CppSQLite3DB& connection = db_.connection();
    if (!commit) {
        try {
            return connection.execDML("rollback transaction;");
        } catch (...) {
            // Nothing was open any more (SQLite had rolled back itself).
            return 0;
        }
    }
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            return connection.execDML("commit transaction;");
        } catch (const CppSQLite3Exception& e) {
            failure = e.errorMessage();
            commit_error_ = e.errorCode();
        } catch (...) {
            failure = "unknown error";
        }
        // SQLite keeps the transaction open after a failed COMMIT (a busy
        // file); it may also have rolled it back already (full disk, I/O).
        if (!connection.inTransaction()) break;
    }
    if (connection.inTransaction()) {
        try {
            connection.execDML("rollback transaction;");
        } catch (...) {
        }
    }
    commit_failed_ = true;
    LOG_ERROR << "Database transaction could not be committed and was rolled back: " << failure;
    return 0;
}
