#pragma once
// The JSON document of an answer's body, for the tests of the web routes; a
// body that does not parse fails the calling test (with the text shown) and
// gives a null value.
#include <json/reader.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kr_test {

inline Json::Value parse_json(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors << text;
    return v;
}

}  // namespace kr_test
