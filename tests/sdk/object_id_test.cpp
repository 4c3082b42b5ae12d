/*
 * Tests object ids, which pair a kind number with a 64-bit number and are written as an optional
 * kind letter before the number, and object_id_path, a $-separated sequence of ids. parse and
 * try_parse read loosely: white space and a sign after the letter are allowed, and digits are read
 * up to the first non-digit. parse_exact accepts only the form the server writes. On failure,
 * try_parse and parse_exact leave their output as it was. Also covered are replace_id_prefix,
 * which swaps a leading id for an M id, and the JSON helpers that parse under a nesting limit and
 * write compact sorted text.
 */
#include "sdk/object_id.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "sdk/json_utils.h"
#include "sdk/object_id_path.h"

using namespace std::string_literals;

namespace {
constexpr int64_t max64 = std::numeric_limits<int64_t>::max();
constexpr int64_t min64 = std::numeric_limits<int64_t>::min();
}  // namespace

TEST(ObjectId, TextForms) {
    struct {
        int32_t kind;
        int64_t number;
        const char* text;
    } table[] = {
        {1, 5, ""},
        {1, -1, ""},
        {8, 3, "*"},
        {3, 2, "M2"},
        {3, 0, "M0"},
        {9, -1, "-1"},
        {0, 7, "7"},
        {2, 1, "S1"},
        {4, 10, "Z10"},
        {5, 7, "P7"},
        {6, 1234, "C1234"},
        {7, 2, "V2"},
        {42, 5, "5"},
        {9, max64, "9223372036854775807"},
        {2, min64, "S-9223372036854775808"},
    };
    // Kind 1 writes nothing and kind 8 writes *, whatever the number. Kinds 0, 9 and unlisted ones
    // such as 42 write the bare number. Kinds 2 to 7 put their letter (S, M, Z, P, C, V) in front,
    // with any minus sign after the letter.
    for (auto& t : table) {
        EXPECT_EQ(object_id(t.kind, t.number).to_string(), t.text) << t.kind << "/" << t.number;
        // make_string is the static form and must give the same text as to_string.
        EXPECT_EQ(object_id::make_string(t.kind, t.number), t.text);
    }
}

TEST(ObjectId, ParseGoodIds) {
    struct {
        std::string text;
        int32_t kind;
        int64_t number;
    } table[] = {
        {"*", 8, 0},
        {"0", 9, 0},
        {"5678", 9, 5678},
        {"12abc", 9, 12},  // digits up to the first non-digit
        {"007", 9, 7},
        {"C12", 6, 12},
        {"S1", 2, 1},
        {"M2", 3, 2},
        {"Z3", 4, 3},
        {"P4", 5, 4},
        {"V5", 7, 5},
        {"M", 3, 0},   // a letter without digits
        {"m1", 0, 1},  // kinds are upper-case letters only
        {"x5", 0, 5},
        {"browse", 0, 0},  // the last part of a web path
        {"-1", 0, 1},      // "-" is no kind letter
        {"**", 0, 0},
        {"M -5", 3, -5},  // white space and a sign after the letter
        {"S+7", 2, 7},
        {"P\t3x", 5, 3},
        {"C-", 6, 0},
        {"\xC3\xA9"
         "5",
         0, 0},  // the rest of a UTF-8 letter is no digit
        {"12\0"
         "34"s,
         9, 12},
        {"9223372036854775807", 9, max64},
        {"C-9223372036854775808", 6, min64},
        {"M00000000000000000000000000001", 3, 1},
    };
    // Bare digits give kind 9, and a known upper-case letter gives its kind. Any other first
    // character gives kind 0 and is skipped before the number is read. That is why "-1" gives
    // number 1, and why the second byte of a two-byte UTF-8 letter stops the digits at once.
    for (auto& t : table) {
        object_id id = object_id::parse(t.text);
        EXPECT_EQ(id, object_id(t.kind, t.number)) << t.text << " -> " << id.kind << "/" << id.number;
        // On success, try_parse overwrites the preset 99/99 and must agree with parse.
        object_id tried(99, 99);
        EXPECT_TRUE(object_id::try_parse(t.text, tried)) << t.text;
        EXPECT_EQ(tried, id);
    }
}

TEST(ObjectId, ParseBadIds) {
    std::string table[] = {
        "",
        "9223372036854775808",  // one past the largest number
        "99999999999999999999999999",
        "M9223372036854775808",
        "C-9223372036854775809",
        "S 99999999999999999999",
    };
    for (auto& text : table) {
        EXPECT_THROW(object_id::parse(text), std::out_of_range) << text;
        // A number beyond int64 in either direction, or an empty text, makes parse throw
        // out_of_range, while try_parse returns false and leaves its argument unchanged.
        object_id untouched(6, 42);
        EXPECT_FALSE(object_id::try_parse(text, untouched)) << text;
        EXPECT_EQ(untouched, object_id(6, 42));
    }
}

TEST(ObjectId, WrittenIdsParseBack) {
    for (int32_t kind = 2; kind <= 9; ++kind) {
        for (int64_t number : {int64_t(0), int64_t(1), int64_t(1000), max64}) {
            // Kind 8 is always written as * and reads back with number 0, so only 0 round-trips
            // for it.
            object_id id(kind, kind == 8 ? 0 : number);
            EXPECT_EQ(object_id::parse(id.to_string()), id) << id.to_string();
        }
    }
    // The bare number of kind 0 comes back as a MEDIA row.
    EXPECT_EQ(object_id::parse(object_id(0, 7).to_string()), object_id(9, 7));
}

TEST(ObjectIdPath, FromAndToText) {
    // White space around the whole text is trimmed, and each $-separated piece is parsed as an id.
    object_id_path path(" S1$M2 ");
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0], object_id(2, 1));
    EXPECT_EQ(path[1], object_id(3, 2));
    EXPECT_EQ(path.to_string(), "S1$M2");

    // Empty, blank or separator-only text gives an empty path. Its last() is kind 1, number -1,
    // the id written as empty text.
    for (const char* empty : {"", "$", "   ", " $$ "}) {
        object_id_path p(empty);
        EXPECT_TRUE(p.empty()) << empty;
        EXPECT_EQ(p.to_string(), "");
        EXPECT_EQ(p.last(), object_id(1, -1));
    }
    // Empty pieces between separators are dropped.
    EXPECT_EQ(object_id_path("S1$$M2").size(), 2u);
    EXPECT_EQ(object_id_path("M2$S1$C1234$*").to_string(), "M2$S1$C1234$*");

    object_id_path built;
    built.push(object_id(3, 2));
    built.push(object_id(6, 7));
    built.push(object_id(9, 5678));
    EXPECT_EQ(built.to_string(), "M2$C7$5678");
    EXPECT_EQ(built.last(), object_id(9, 5678));
    built.pop();
    EXPECT_EQ(built.to_string(), "M2$C7");
    built.pop();
    built.pop();
    built.pop();  // popping an empty path does nothing
    EXPECT_TRUE(built.empty());

    // last_number parses the text and returns the number of its last id, or -1 for an empty path.
    EXPECT_EQ(object_id_path::last_number("M2$C7"), 7);
    EXPECT_EQ(object_id_path::last_number(""), -1);
}

TEST(ObjectIdPath, BadPiecesFailTheWholePath) {
    // One piece out of range makes both the constructor and last_number throw.
    EXPECT_THROW(object_id_path("M2$99999999999999999999"), std::out_of_range);
    EXPECT_THROW(object_id_path::last_number("M2$C99999999999999999999"), std::out_of_range);
    object_id_path untouched("M1");
    // If any piece fails, try_parse fails for the whole path and keeps the old M1 rather than a
    // partial result. On success it also trims the surrounding white space.
    EXPECT_FALSE(object_id_path::try_parse("M2$99999999999999999999$C1", untouched));
    EXPECT_EQ(untouched.to_string(), "M1");
    EXPECT_TRUE(object_id_path::try_parse(" M3$S2 ", untouched));
    EXPECT_EQ(untouched.to_string(), "M3$S2");
}

// What a request that changes or deletes an object may name it by: the
// text the server wrote, and no near miss of it.
TEST(ObjectIdPath, ExactTextsOnly) {
    // Appending C1$ until the text passes max_text_length builds a path of valid pieces that is
    // refused only for its length.
    std::string many_levels;
    while (many_levels.size() <= object_id_path::max_text_length) many_levels += "C1$";
    many_levels += "7564";
    const struct {
        std::string text;
        const char* path;  // as read back; null: refused
    } table[] = {
        {"7564", "7564"},
        {"0", "0"},
        {"M2$S1$C1234$7564", "M2$S1$C1234$7564"},
        {"S-1", "S-1"},
        {"*", "*"},
        {"9223372036854775807", "9223372036854775807"},
        {"", nullptr},
        {"7555\0"s, nullptr},
        {"7564abc", nullptr},
        {" 7564", nullptr},
        {"7564 ", nullptr},
        {"+7564", nullptr},
        {"-1", nullptr},
        {"07564", nullptr},
        {"99999999999999999999", nullptr},
        {"9223372036854775808", nullptr},
        {"M2$$7564", nullptr},
        {"M2$7564$", nullptr},
        {"$7564", nullptr},
        {"m2$7564", nullptr},
        {"M02$7564", nullptr},
        {"M$7564", nullptr},
        {"x7564", nullptr},
        {many_levels, nullptr},  // each piece exact, the whole too long
    };
    for (const auto& t : table) {
        // Every case starts from path C9, so a refusal can be seen to leave the output unchanged.
        object_id_path path(std::string("C9"));
        // Anything beyond the written form is refused: white space, a sign, a leading zero, a
        // lower-case or unknown letter, empty pieces, a trailing zero byte, a letter without
        // digits, and numbers past int64.
        EXPECT_EQ(object_id_path::parse_exact(t.text, path), t.path != nullptr) << t.text;
        EXPECT_EQ(path.to_string(), t.path != nullptr ? t.path : "C9") << t.text;
    }
}

TEST(ObjectIdPath, ReplacePrefix) {
    struct {
        std::string path;
        std::string prefix;
        int64_t number;
        bool replaced;
        std::string result;
    } table[] = {
        {"s5", "S5", 2, true, "M2"},  // equal, ignoring case
        {"S5", "S5", 2, true, "M2"},
        {"S5$C7", "S5", 2, true, "M2$C7"},
        {"S5$C7$12", "S5", 3, true, "M3$C7$12"},
        {"S5$C7", "", 2, false, "S5$C7"},  // no prefix
        {"", "", 2, false, ""},
        {"S51", "S5", 2, false, "S51"},
        {"S51$C7", "S5", 2, false, "S51$C7"},  // another object: left alone
        {"15$3", "1", 1, false, "15$3"},
        {"1$3", "1", 1, true, "M1$3"},
        {"s5$C7", "S5", 2, false, "s5$C7"},  // with "$" the prefix is compared exactly
        {"S5\0x"s, "S5", 2, false, "S5\0x"s},
        {"0$1$2", "0$1", 1, true, "M1$2"},
    };
    // The whole path may equal the prefix ignoring case; otherwise it must begin with the prefix
    // and a $, compared exactly. An empty prefix never matches. On a match the prefix becomes M
    // followed by the number, so S5$C7$12 with 3 gives M3$C7$12. Otherwise the path is left
    // unchanged and false is returned.
    for (auto& t : table) {
        std::string path = t.path;
        EXPECT_EQ(replace_id_prefix(path, t.prefix, t.number), t.replaced) << t.path << " / " << t.prefix;
        EXPECT_EQ(path, t.result) << t.path << " / " << t.prefix;
    }
}

TEST(JsonText, OutsideTextIsReadWithinItsNesting) {
    // Builds depth opening brackets followed by as many closing ones; for example, 2 gives [[]].
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const struct {
        std::string text;
        bool object_or_array;
        bool read;
    } cases[] = {
        {"{\"a\":[1,2,{\"b\":null}]}", true, true},
        {nested(json_max_depth - 1), true, true},
        {nested(json_max_depth + 1), true, false},
        {nested(1000), false, false},
        {nested(200000), false, false},  // far beyond any stack
        {"\"text\"", false, true},
        {"\"text\"", true, false},
        {"7", true, false},
        {"{\"a\":", false, false},
        {"", false, false},
    };
    // With the third argument true, the top level must be an object or array, so a bare string or
    // number fails; with it false, the string parses. Nesting past json_max_depth fails in either
    // mode.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // Preset to a string so a failed parse can be seen to leave out unchanged.
        Json::Value out = "untouched";
        EXPECT_EQ(json_parse_checked(c.text, out, c.object_or_array), c.read);
        if (!c.read) {
            EXPECT_EQ(out.asString(), "untouched");
        }
    }
}

TEST(JsonText, CompactSortedAndEscaped) {
    Json::Value object;
    object["b"] = "x\"y";
    object["a"] = 1;
    object["c"] = Json::Value(Json::arrayValue);
    object["c"].append(-2);
    object["c"].append(true);
    object["d"] = "\xC3\xA9";
    object["e"] = "\xE9\x01";  // not UTF-8, and a control byte
    EXPECT_EQ(json_to_string(object),
              "{\"a\":1,\"b\":\"x\\\"y\",\"c\":[-2,true],\"d\":\"\xC3\xA9\",\"e\":\"\xEF\xBF\xBD\\u0001\"}");
    EXPECT_EQ(json_to_string(Json::Value()), "null");
    // The int64 minimum is written exactly.
    EXPECT_EQ(json_to_string(Json::Value(Json::Int64(min64))), "-9223372036854775808");
}
