#pragma once
// The exception of the SQLite wrapper classes (CppSQLite3DB,
// CppSQLite3Statement, CppSQLite3Query): an error code and a message.
//
// The code is SQLite's primary result code (extended result codes are never
// switched on, so a busy file gives 5, not 517), or 1000 for the wrapper's
// own errors ("Database not open", "Invalid scalar query", ...). The message
// is "<name>[<code>]: <text>", for example
//   "SQLITE_ERROR[1]: no such table: MEDIA"
//   "CPPSQLITE_ERROR[1000]: Invalid scalar query"
// where <name> comes from errorCodeAsString. SQLite 3.40 words some errors
// differently from older series: a file that is no database gives
// "UNKNOWN_ERROR[26]: file is not a database".
#include <exception>
#include <string>

// The code of the wrapper's own errors.
constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception : public std::exception {
public:
    // With free_message set, `message` was allocated by SQLite and is
    // released with sqlite3_free once the text has been built. A null
    // message counts as "".
    CppSQLite3Exception(int code, const char* message, bool free_message = false);
    CppSQLite3Exception(int code, const std::string& message);
    ~CppSQLite3Exception() override = default;
    CppSQLite3Exception(const CppSQLite3Exception&) = default;
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = default;

    int errorCode() const { return code_; }
    // "<name>[<code>]: <text>"
    const std::string& errorMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // "SQLITE_OK" .. "SQLITE_RANGE" for 0 to 25, "SQLITE_ROW" (100),
    // "SQLITE_DONE" (101), "CPPSQLITE_ERROR" (1000), "UNKNOWN_ERROR" for any
    // other code (26, "file is not a database", included).
    static const char* errorCodeAsString(int code);

private:
    int code_;
    std::string message_;
};
