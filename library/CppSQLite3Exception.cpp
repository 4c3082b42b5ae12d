/*
 * Builds the exception's stored text, "<name>[<code>]: <text>", from a result code and a message,
 * and names codes through a table indexed by SQLite's primary result codes plus a switch for the
 * few codes beyond it. Both constructors go through format_message, so the text is copied into
 * message_ before an SQLite-allocated message is released.
 */
#include "library/CppSQLite3Exception.h"

#include <sqlite3.h>

namespace {

// Indexed by code: entry n must stay the name of primary result code n, so entries may only be
// added at the end (26 now, codes 0 to 25).
const char* const code_names[] = {
    "SQLITE_OK",       "SQLITE_ERROR",      "SQLITE_INTERNAL", "SQLITE_PERM",      "SQLITE_ABORT", "SQLITE_BUSY",
    "SQLITE_LOCKED",   "SQLITE_NOMEM",      "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR", "SQLITE_CORRUPT",
    "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",  "SQLITE_EMPTY", "SQLITE_SCHEMA",
    "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT", "SQLITE_MISMATCH", "SQLITE_MISUSE",    "SQLITE_NOLFS", "SQLITE_AUTH",
    "SQLITE_FORMAT",   "SQLITE_RANGE",
};

std::string format_message(int code, const char* text) {
    std::string m = CppSQLite3Exception::errorCodeAsString(code);
    m += '[';
    m += std::to_string(code);
    m += "]: ";
    if (text) m += text;
    return m;
}

}  // namespace

CppSQLite3Exception::CppSQLite3Exception(int code, const char* message, bool free_message)
    : code_(code), message_(format_message(code, message)) {
    if (free_message && message) sqlite3_free(const_cast<char*>(message));
}

CppSQLite3Exception::CppSQLite3Exception(int code, const std::string& message)
    : code_(code), message_(format_message(code, message.c_str())) {}

const char* CppSQLite3Exception::errorCodeAsString(int code) {
    // The bound is the table's size, so 26 falls through to the switch and its default,
    // UNKNOWN_ERROR.
    if (code >= 0 && code < static_cast<int>(sizeof(code_names) / sizeof(code_names[0]))) return code_names[code];
    switch (code) {
        case 100:
            return "SQLITE_ROW";
        case 101:
            return "SQLITE_DONE";
        case CPPSQLITE_ERROR:
            return "CPPSQLITE_ERROR";
        default:
            return "UNKNOWN_ERROR";
    }
}
