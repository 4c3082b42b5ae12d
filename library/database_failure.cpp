#include "library/database_failure.h"

#include <sqlite3.h>

#include "library/another_programs_lock.h"

bool refused_for_another_programs_lock(const CppSQLite3Exception& error, CppSQLite3DB* connection) {
    if (error.errorCode() != SQLITE_BUSY) return false;
    if (connection != nullptr) {
        const std::string file = connection->file();
        // SQLite refuses some waits without its busy handler: then the
        // kernel tells whose lock it was.
        if (connection->refusal() == lock_refusal::another_program || another_programs_lock::holds(file)) {
            another_programs_lock::met(file);
            return true;
        }
    }
    return another_programs_lock::known();
}
