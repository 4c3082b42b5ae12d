#pragma once
// The one rule for a failed operation on the media database, used by the
// library's operations (MEDIA_DB_CATCH), a transaction begun where failure
// is an answer (media_db_transaction::try_begin) and the media crawler:
//
// A refusal for another program's lock (a person's sqlite3 shell in a
// transaction, a backup tool) is no error of the server: the hold is said
// once in the log for the episode (library/another_programs_lock.h),
// whoever answers the request says that the library is locked (503, UPnP
// error 501), and the failure adds no error line. Any other failure is an error
// and logged as one by the caller, where it happened.
#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"

// Whether `error` is such a refusal: SQLITE_BUSY while another program's
// hold is known (a refused wait for its lock made it known), or, given the
// connection that failed, when the connection's refusal() was another
// program's or the kernel reports such a lock on its file now (SQLite
// refuses some waits without its busy handler). With the connection, the
// hold it met is reported (another_programs_lock::met).
bool refused_for_another_programs_lock(const CppSQLite3Exception& error, CppSQLite3DB* connection = nullptr);
