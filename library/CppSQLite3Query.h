#pragma once
// A cursor over the rows of one SQLite statement, positioned on the current
// row (or at its end: eof()). Made by CppSQLite3DB::execQuery (the query then
// owns its statement and finalises it) or by CppSQLite3Statement::execQuery
// (the statement stays with the CppSQLite3Statement, which resets it).
//
// Columns are addressed by index (from 0) or by result column name (exact,
// case-sensitive, first match). Reading a column allocates nothing: texts and
// blobs are pointers into SQLite's row buffer, valid until the next
// nextRow(), finalize() or the statement's reset. A NULL column gives the
// caller's null value.
//
// Errors throw CppSQLite3Exception: 1000 "Null Virtual Machine pointer"
// (no statement), "Invalid field index requested", "Invalid field name
// requested"; a failing step throws SQLite's code and message.
// One thread at a time (the thread of the connection).
#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool owns_vm);
    virtual ~CppSQLite3Query();
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;

    bool eof() const { return eof_; }
    int numFields() const;
    // Steps to the next row; at the end eof() becomes true.
    void nextRow();
    int fieldIndex(const char* name) const;

    // SQLite's storage class of the column's value: SQLITE_INTEGER (1),
    // SQLITE_FLOAT (2), SQLITE_TEXT (3), SQLITE_BLOB (4) or SQLITE_NULL (5).
    int fieldDataType(int column) const;
    int getIntField(int column, int null_value = 0) const;
    int getIntField(const char* name, int null_value = 0) const;
    int64_t getInt64Field(int column, int64_t null_value = 0) const;
    int64_t getInt64Field(const char* name, int64_t null_value = 0) const;
    double getFloatField(int column, double null_value = 0.0) const;
    double getFloatField(const char* name, double null_value = 0.0) const;
    const char* getStringField(int column, const char* null_value = "") const;
    const char* getStringField(const char* name, const char* null_value = "") const;
    // The bytes and their count; a NULL or empty blob gives null and 0.
    const unsigned char* getBlobField(int column, int& length) const;
    const unsigned char* getBlobField(const char* name, int& length) const;

    // Finalises an owned statement (a failure throws); a borrowed one is
    // left to its CppSQLite3Statement. The query is empty afterwards.
    void finalize();

private:
    void check_vm() const;
    void check_column(int column) const;
    // Releases the statement without throwing.
    void release() noexcept;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* vm_ = nullptr;
    bool eof_ = true;
    int columns_ = 0;
    bool owns_vm_ = false;
};
