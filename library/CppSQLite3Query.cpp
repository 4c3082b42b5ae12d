/*
 * Wraps one already stepped sqlite3_stmt as a row cursor: its creator steps once and passes
 * whether that step ended, and nextRow steps on. owns_vm_ decides the statement's end: an owned
 * one is finalised by release, finalize or a failing step, a borrowed one is only forgotten here
 * and left to its CppSQLite3Statement. Moves hand the statement over and leave the source empty
 * (no statement, eof, no columns), so one query at most finalises it. Every reader checks the
 * statement and the column index before asking SQLite.
 */
#include "library/CppSQLite3Query.h"

#include <cstring>
#include <utility>

#include <sqlite3.h>

#include "library/CppSQLite3Exception.h"

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool owns_vm)
    : db_(db), vm_(vm), eof_(eof), columns_(vm ? sqlite3_column_count(vm) : 0), owns_vm_(owns_vm) {}

CppSQLite3Query::~CppSQLite3Query() { release(); }

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : db_(other.db_), vm_(other.vm_), eof_(other.eof_), columns_(other.columns_), owns_vm_(other.owns_vm_) {
    // The source must not finalise a statement it no longer holds, and its readers must see an
    // empty query.
    other.vm_ = nullptr;
    other.owns_vm_ = false;
    other.eof_ = true;
    other.columns_ = 0;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
    if (this != &other) {
        // The statement held before is released first, so an owned one is finalised rather than
        // leaked.
        release();
        db_ = other.db_;
        vm_ = std::exchange(other.vm_, nullptr);
        eof_ = std::exchange(other.eof_, true);
        columns_ = std::exchange(other.columns_, 0);
        owns_vm_ = std::exchange(other.owns_vm_, false);
    }
    return *this;
}

void CppSQLite3Query::release() noexcept {
    // A borrowed statement is only forgotten: its CppSQLite3Statement finalises it, and finalising
    // it here too would leave that object a freed pointer.
    if (vm_ && owns_vm_) sqlite3_finalize(vm_);
    vm_ = nullptr;
    owns_vm_ = false;
    eof_ = true;
    columns_ = 0;
}

void CppSQLite3Query::check_vm() const {
    if (!vm_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Query::check_column(int column) const {
    check_vm();
    if (column < 0 || column >= columns_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field index requested");
}

int CppSQLite3Query::numFields() const {
    check_vm();
    return columns_;
}

void CppSQLite3Query::nextRow() {
    check_vm();
    const int rc = sqlite3_step(vm_);
    if (rc == SQLITE_DONE) {
        eof_ = true;
    } else if (rc == SQLITE_ROW) {
        eof_ = false;
    } else {
        // The failing statement: an owned one is finalised, a cached one is
        // reset so that its cache entry stays usable.
        const int code = owns_vm_ ? sqlite3_finalize(vm_) : sqlite3_reset(vm_);
        // A finalised pointer is dropped so that release and finalize do not finalise it again; a
        // reset borrowed one stays for its statement.
        if (owns_vm_) vm_ = nullptr;
        eof_ = true;
        throw CppSQLite3Exception(code, sqlite3_errmsg(db_));
    }
}

int CppSQLite3Query::fieldIndex(const char* name) const {
    check_vm();
    // A null name finds nothing and throws as an unknown name does.
    if (name) {
        for (int i = 0; i < columns_; ++i) {
            const char* col = sqlite3_column_name(vm_, i);
            if (col && std::strcmp(col, name) == 0) return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid field name requested");
}

int CppSQLite3Query::fieldDataType(int column) const {
    check_column(column);
    return sqlite3_column_type(vm_, column);
}

// SQLite reads NULL as 0 (and as a null text pointer): the value's type is
// asked for only when NULL is to read as something else.
int CppSQLite3Query::getIntField(int column, int null_value) const {
    check_column(column);
    if (null_value != 0 && sqlite3_column_type(vm_, column) == SQLITE_NULL) return null_value;
    return sqlite3_column_int(vm_, column);
}

int CppSQLite3Query::getIntField(const char* name, int null_value) const {
    return getIntField(fieldIndex(name), null_value);
}

int64_t CppSQLite3Query::getInt64Field(int column, int64_t null_value) const {
    check_column(column);
    if (null_value != 0 && sqlite3_column_type(vm_, column) == SQLITE_NULL) return null_value;
    return sqlite3_column_int64(vm_, column);
}

int64_t CppSQLite3Query::getInt64Field(const char* name, int64_t null_value) const {
    return getInt64Field(fieldIndex(name), null_value);
}

double CppSQLite3Query::getFloatField(int column, double null_value) const {
    check_column(column);
    // -0.0 compares equal to 0.0, so a null value of -0.0 skips the type check and NULL reads as
    // 0.0.
    if (null_value != 0.0 && sqlite3_column_type(vm_, column) == SQLITE_NULL) return null_value;
    return sqlite3_column_double(vm_, column);
}

double CppSQLite3Query::getFloatField(const char* name, double null_value) const {
    return getFloatField(fieldIndex(name), null_value);
}

const char* CppSQLite3Query::getStringField(int column, const char* null_value) const {
    check_column(column);
    const unsigned char* text = sqlite3_column_text(vm_, column);
    return text ? reinterpret_cast<const char*>(text) : null_value;
}

const char* CppSQLite3Query::getStringField(const char* name, const char* null_value) const {
    return getStringField(fieldIndex(name), null_value);
}

const unsigned char* CppSQLite3Query::getBlobField(int column, int& length) const {
    check_column(column);
    const void* bytes = sqlite3_column_blob(vm_, column);
    // The length is asked after the pointer; a null pointer or a length of 0 both give null and 0.
    length = sqlite3_column_bytes(vm_, column);
    if (!bytes || length <= 0) {
        length = 0;
        return nullptr;
    }
    return static_cast<const unsigned char*>(bytes);
}

const unsigned char* CppSQLite3Query::getBlobField(const char* name, int& length) const {
    return getBlobField(fieldIndex(name), length);
}

void CppSQLite3Query::finalize() {
    // The query is emptied before finalising, so a throwing finalise still leaves it empty and not
    // finalised twice.
    if (vm_ && owns_vm_) {
        sqlite3_stmt* vm = std::exchange(vm_, nullptr);
        owns_vm_ = false;
        eof_ = true;
        columns_ = 0;
        const int rc = sqlite3_finalize(vm);
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
        return;
    }
    // A borrowed or absent statement is only forgotten, which cannot throw.
    release();
}
