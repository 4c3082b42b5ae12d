#pragma once
// The error convention of the media_database operations (private to the
// media_database sources and the crawler's): a CppSQLite3Exception is
// logged at error level as "SQLite error <code>: <message>", anything else
// as "Unknown error while in SQLite", then `failure` runs (usually a return
// of the failure value). The log line carries the source file and line of
// the operation. A refusal for another program's lock
// (library/database_failure.h: said once for the episode, and each request
// it refuses is answered as such) adds no line.
#include "library/CppSQLite3Exception.h"
#include "library/database_failure.h"
#include "runtime/logger.h"

#define MEDIA_DB_CATCH(failure)                                                                        \
    catch (const CppSQLite3Exception& db_error_) {                                                     \
        if (!refused_for_another_programs_lock(db_error_)) {                                           \
            LOG_ERROR << "SQLite error " << db_error_.errorCode() << ": " << db_error_.errorMessage(); \
        }                                                                                              \
        failure;                                                                                       \
    }                                                                                                  \
    catch (...) {                                                                                      \
        LOG_ERROR << "Unknown error while in SQLite";                                                  \
        failure;                                                                                       \
    }
