#pragma once
// JSON text of the web API.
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
