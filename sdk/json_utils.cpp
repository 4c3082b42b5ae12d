#include "sdk/json_utils.h"

#include <json/writer.h>

std::string json_to_string(const Json::Value& value) {
    // Built once; each call makes its own writer from it, so concurrent
    // calls share nothing mutable.
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        return b;
    }();
    return Json::writeString(builder, value);
}
