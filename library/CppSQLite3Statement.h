#pragma once
// One compiled SQLite statement (sqlite3_prepare_v2, so it recompiles itself
// after a schema change), made by CppSQLite3DB::compileStatement. Parameters
// are bound from index 1; texts and blobs are copied by SQLite. Integers
// are bound with the width of the argument: row ids and other 64-bit values
// with sqlite3_bind_int64, so no id is ever cut to 32 bits.
//
// execQuery steps once and returns a query that borrows the statement; a
// failing step resets the statement (it stays usable) and throws. reset
// keeps the bindings. Errors throw CppSQLite3Exception.
// One thread at a time (the thread of the connection).
#include <cstdint>
#include <string>
#include <string_view>

#include "library/CppSQLite3Query.h"

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Statement {
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm) : db_(db), vm_(vm) {}
    virtual ~CppSQLite3Statement();
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;

    void bind(int param, const char* value);
    void bind(int param, const std::string& value);
    // The text's bytes as they stand (a NUL byte among them included).
    void bind_text(int param, std::string_view value);
    void bind(int param, int value);
    void bind(int param, int64_t value);
    void bind(int param, const unsigned char* blob, int length);

    CppSQLite3Query execQuery();
    void reset();
    void finalize();

private:
    void check_db() const;
    void check_vm() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* vm_ = nullptr;
};
