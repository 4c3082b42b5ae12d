#include "library/database_failure.h"

#include <sqlite3.h>

bool refused_for_another_programs_lock(const CppSQLite3Exception& error, CppSQLite3DB* connection) {
    if (error.errorCode() != SQLITE_BUSY) return false;
    if (connection != nullptr && connection->locked_by_another_program()) {
        CppSQLite3DB::report_hold(connection->file());
        return true;
    }
    return CppSQLite3DB::hold_known();
}
