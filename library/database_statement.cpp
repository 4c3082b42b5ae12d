#include "library/database_statement.h"

database_statement::database_statement(CppSQLite3Statement& statement) : statement_(statement) {}

database_statement::~database_statement() {
    try {
        statement_.reset();
    } catch (...) {
        // The step's own error was already reported; the statement is reset
        // either way.
    }
}
