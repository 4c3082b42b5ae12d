#pragma once
// The SQL string literal of a text: every "'" doubled, the whole enclosed in
// "'" ("it's" gives 'it''s', "" gives ''). The only way a value may enter
// SQL text; prefer bound parameters where a statement allows them.
#include <string>

std::string sql_quote(const std::string& text);
