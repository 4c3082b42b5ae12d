#include "library/literal_statement.h"

literal_statement::~literal_statement() {
    try {
        statement_.reset();
    } catch (...) {
        // The step's own error was already reported.
    }
}
