#include "sdk/json_utils.h"

#include <json/writer.h>

#include "utils/str_utils.h"

std::string json_to_string(const Json::Value& value) {
    // Built once; each call makes its own writer from it, so concurrent
    // calls share nothing mutable.
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        b["emitUTF8"] = true;
        return b;
    }();
    // Non-ASCII bytes only occur inside strings, so mending them cannot
    // touch the JSON structure.
    return str_utils::utf8_to_ansi(Json::writeString(builder, value));
}
