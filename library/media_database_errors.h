#pragma once
// The error convention of the media_database operations (private to the
// media_database sources): a CppSQLite3Exception is logged at error level as
// "SQLite error <code>: <message>", anything else as "Unknown error while in
// SQLite", then `failure` runs (usually a return of the failure value). The
// log line carries the source file and line of the operation. A refusal
// while another program's hold is known (CppSQLite3DB::hold_known: said
// once in the log, and each request it refuses is answered as such) adds
// no line.
#include <sqlite3.h>

#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"
#include "runtime/logger.h"

#define MEDIA_DB_CATCH(failure)                                                                        \
    catch (const CppSQLite3Exception& db_error_) {                                                     \
        if (db_error_.errorCode() != SQLITE_BUSY || !CppSQLite3DB::hold_known()) {                     \
            LOG_ERROR << "SQLite error " << db_error_.errorCode() << ": " << db_error_.errorMessage(); \
        }                                                                                              \
        failure;                                                                                       \
    }                                                                                                  \
    catch (...) {                                                                                      \
        LOG_ERROR << "Unknown error while in SQLite";                                                  \
        failure;                                                                                       \
    }
