#pragma once
// JSON text of the web API, and the one reader of JSON that comes from
// outside (request bodies, answers of services).
#include <string>

#include <json/value.h>

// The value as compact JSON text: JsonCpp's stream writer with an empty
// indentation, so there are no spaces or line breaks, object members come
// out sorted by key and a null value gives "null". Text is written as
// UTF-8 (emitUTF8): a title "é" is the two bytes of "é", not "\u00e9"; only
// the quote, the backslash and control characters are escaped. Bytes of a
// held text that are not valid UTF-8 come out as U+FFFD, so the answer is
// always valid UTF-8. Numbers: doubles with 17 significant digits.
// May be called from any thread.
std::string json_to_string(const Json::Value& value);

// The deepest nesting of arrays and objects an outside document may have.
inline constexpr int json_max_depth = 64;

// Parses JSON text from outside into `out`: JsonCpp's reader with its
// nesting limit (stackLimit) at json_max_depth, so a deeply nested document
// is refused before its recursion could overflow a worker's small stack;
// comments are not collected; with object_or_array the root must be an
// object or an array (strictRoot). False (out untouched) for anything else:
// malformed, too deep, another root. Never throws; any thread.
bool json_parse_checked(const std::string& text, Json::Value& out, bool object_or_array);
