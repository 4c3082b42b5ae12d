#include "library/sql_quote.h"

std::string sql_quote(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (char c : text) {
        // A NUL would end the statement text early inside SQLite; the texts
        // we store never hold one, and a cut text must not change the SQL.
        if (c == '\0') break;
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}
