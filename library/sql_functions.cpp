/*
 * Implements the containers_first SQL function and the UNPREFIXED collation, and registers them on
 * a connection through the CppSQLite3DB wrapper; the collation delegates to compare_unprefixed and
 * so shares its process-wide key cache.
 */
#include "library/sql_functions.h"

#include <string_view>

#include <sqlite3.h>

#include "library/sort_keys.h"

namespace {

void containers_first(sqlite3_context* context, int argc, sqlite3_value** argv) {
    // A NULL, real, text or blob argument gives NULL instead of failing the statement.
    if (argc != 1 || sqlite3_value_type(argv[0]) != SQLITE_INTEGER) {
        sqlite3_result_null(context);
        return;
    }
    const sqlite3_int64 type = sqlite3_value_int64(argv[0]);
    // Types 4 to 10 give 1 and types 1 to 3 or 11 give 2, so ascending order lists the first group
    // first. For example, type 7 gives 1 and type 2 gives 2.
    if (type >= 4 && type <= 10) {
        sqlite3_result_int(context, 1);
    } else if ((type >= 1 && type <= 3) || type == 11) {
        sqlite3_result_int(context, 2);
    } else {
        sqlite3_result_error(context, "containers_first: invalid object type", -1);
    }
}

// SQLite passes the bytes with their lengths, without a terminating NUL, so each view covers
// exactly length bytes.
int unprefixed_collation(void*, int length_a, const void* a, int length_b, const void* b) {
    try {
        return compare_unprefixed(std::string_view(static_cast<const char*>(a), static_cast<std::size_t>(length_a)),
                                  std::string_view(static_cast<const char*>(b), static_cast<std::size_t>(length_b)));
    } catch (...) {
        // Out of memory: no exception may cross SQLite's C frames.
        return 0;
    }
}

}  // namespace

void register_containers_first(CppSQLite3DB& db) {
    // Takes one argument in any text encoding, with no user data.
    db.createFunction("containers_first", 1, SQLITE_ANY, nullptr, containers_first);
}

void register_unprefixed_collation(CppSQLite3DB& db) {
    db.createCollation("UNPREFIXED", SQLITE_UTF8, nullptr, unprefixed_collation);
}
