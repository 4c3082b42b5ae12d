#pragma once
// JSON text of the web API.
#include <string>

#include <json/value.h>

// The value as compact JSON text: JsonCpp's stream writer with an empty
// indentation and its other settings at their defaults, so there are no
// spaces or line breaks, object members come out sorted by key, non-ASCII
// text is written as \u escapes and a null value gives "null".
// May be called from any thread.
std::string json_to_string(const Json::Value& value);
