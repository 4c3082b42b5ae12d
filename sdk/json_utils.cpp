#include "sdk/json_utils.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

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

bool json_parse_checked(const std::string& text, Json::Value& out, bool object_or_array) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = json_max_depth;
    builder["strictRoot"] = object_or_array;
    try {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return false;
        out = std::move(value);
        return true;
    } catch (const std::exception&) {
        // JsonCpp raises its stack limit as an exception.
        return false;
    }
}
