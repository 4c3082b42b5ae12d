#pragma once
// Holds database_lock (a database_lock_guard) while one cached statement of a connection is in
// use. Built right after the statement was taken from the connection's cache
// (media_database::get_statement):
//
//   database_statement st(db.get_statement("select ... where ID=?"));
//   st->bind(1, id);
//   CppSQLite3Query q = st->execQuery();
//   ...                        // read the rows; let q go before st ends
//
// The destructor resets the statement (its bindings stay; a reset error is
// swallowed) and then leaves the lock, on every path. Operations that use
// several cached statements build one of these per statement; the lock is
// re-entrant, so it stays held until the first one ends.
#include "library/CppSQLite3Statement.h"
#include "library/database_lock.h"

class database_statement {
public:
    explicit database_statement(CppSQLite3Statement& statement);
    virtual ~database_statement();
    database_statement(const database_statement&) = delete;
    database_statement& operator=(const database_statement&) = delete;

    CppSQLite3Statement& statement() const { return statement_; }
    CppSQLite3Statement* operator->() const { return &statement_; }

private:
    // Entered before the statement is used; left after the destructor's
    // reset (members end after the destructor's body).
    database_lock_guard lock_;
    CppSQLite3Statement& statement_;
};
