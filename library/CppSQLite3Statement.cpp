/*
 * Owns one prepared statement of a connection: binds its parameters, steps it through execQuery,
 * and resets or finalises it. The destructor, move assignment and finalize finalise the held
 * pointer and move construction takes it over, so one object at most finalises a statement.
 * Queries from execQuery borrow the pointer, so the statement must outlive them. Binds copy their
 * data (SQLITE_TRANSIENT), so the caller's buffer may go right after the call.
 */
#include "library/CppSQLite3Statement.h"

#include <utility>

#include <sqlite3.h>

#include "library/CppSQLite3Exception.h"

CppSQLite3Statement::~CppSQLite3Statement() {
    if (vm_) sqlite3_finalize(vm_);
}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : db_(other.db_), vm_(std::exchange(other.vm_, nullptr)) {}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept {
    if (this != &other) {
        // The statement held before is finalised before the other's is taken, else it would leak.
        if (vm_) sqlite3_finalize(vm_);
        db_ = other.db_;
        vm_ = std::exchange(other.vm_, nullptr);
    }
    return *this;
}

void CppSQLite3Statement::check_db() const {
    if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3Statement::check_vm() const {
    if (!vm_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Statement::bind(int param, const char* value) {
    check_vm();
    // A null pointer binds an empty text, not NULL; the length -1 makes SQLite read up to the
    // first NUL byte.
    const int rc = sqlite3_bind_text(vm_, param, value ? value : "", -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::bind(int param, const std::string& value) {
    check_vm();
    // Bound with the string's size, so NUL bytes inside are kept, unlike the const char* overload.
    const int rc = sqlite3_bind_text(vm_, param, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::bind_text(int param, std::string_view value) {
    check_vm();
    // An empty view may have no data: bound as "", never as NULL.
    const char* text = value.empty() ? "" : value.data();
    const int rc = sqlite3_bind_text(vm_, param, text, static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::bind(int param, int value) {
    check_vm();
    const int rc = sqlite3_bind_int(vm_, param, value);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bind(int param, int64_t value) {
    check_vm();
    const int rc = sqlite3_bind_int64(vm_, param, static_cast<sqlite3_int64>(value));
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bind(int param, const unsigned char* blob, int length) {
    check_vm();
    // A null pointer would bind NULL; an empty picture stays an empty blob.
    static const unsigned char empty = 0;
    const int rc = sqlite3_bind_blob(vm_, param, blob ? blob : &empty, blob ? length : 0, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

CppSQLite3Query CppSQLite3Statement::execQuery() {
    check_db();
    check_vm();
    const int rc = sqlite3_step(vm_);
    if (rc == SQLITE_DONE) return CppSQLite3Query(db_, vm_, true, false);
    if (rc == SQLITE_ROW) return CppSQLite3Query(db_, vm_, false, false);
    // sqlite3_reset returns the failed step's error code, which becomes the exception's code, and
    // leaves the statement ready to run again.
    const int code = sqlite3_reset(vm_);
    throw CppSQLite3Exception(code, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::reset() {
    // An empty or finalised statement resets quietly.
    if (!vm_) return;
    const int rc = sqlite3_reset(vm_);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

void CppSQLite3Statement::finalize() {
    if (!vm_) return;
    // The pointer is cleared before finalising, so a throwing finalise is not repeated by the
    // destructor.
    const int rc = sqlite3_finalize(std::exchange(vm_, nullptr));
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}
