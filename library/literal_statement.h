#pragma once
// literal_statement: a compiled literal query (its values written into the
// text) that the connection keeps for the next run of the same text; see
// media_database::get_literal_statement. Resets the statement when it ends,
// so that no finished or abandoned query keeps the connection's read
// snapshot open. Takes no lock: literal SQL never takes database_lock.
#include "library/CppSQLite3Statement.h"

class literal_statement {
public:
    explicit literal_statement(CppSQLite3Statement& statement) : statement_(statement) {}
    ~literal_statement();
    literal_statement(const literal_statement&) = delete;
    literal_statement& operator=(const literal_statement&) = delete;

    CppSQLite3Statement* operator->() const { return &statement_; }

private:
    CppSQLite3Statement& statement_;
};
