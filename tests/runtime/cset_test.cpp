/*
 * Tests that a cset turns its text into a set over all 256 byte values: single characters, ranges
 * written as "a-c", "~" with hex digits as an escape, and a lone "*" for every byte. It then
 * checks the bit layout, subtraction and the shared line-character set.
 */
#include "runtime/cset.h"

#include <set>

#include <gtest/gtest.h>

namespace {

// Probes all 256 byte values, so two sets compare equal only when they have exactly the same
// members, 0 and 255 included.
std::set<int> members(const pt::cset& s) {
    std::set<int> out;
    for (int b = 0; b < 256; ++b) {
        if (s.contains(static_cast<unsigned char>(b))) out.insert(b);
    }
    return out;
}

TEST(Cset, AssignParsesCharactersRangesAndEscapes) {
    struct cset_case {
        const char* text;
        std::set<int> expected;
    };
    const cset_case cases[] = {
        {"~0a~0d", {10, 13}},
        {"a-c", {'a', 'b', 'c'}},
        {"c-a", {}},
        {"~4", {4}},             // one hex digit before the end of the text
        {"~41~7E", {'A', '~'}},  // either case
        {"~~~-", {'~', '-'}},    // "~" before a non-hex character
        {"~", {'~'}},
        {"a-", {'a', '-'}},  // a trailing "-" is a character
        {"~30-~32x", {'0', '1', '2', 'x'}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(members(pt::cset(c.text)), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(pt::cset("~00-~1f").size(), 32);
    EXPECT_EQ(pt::cset("*").size(), 256);
    EXPECT_EQ(pt::cset("**").size(), 1) << "only a lone * means everything";
}

TEST(Cset, BitLayoutSubtractAndLineChars) {
    // Byte b sits in data()[b / 8] at bit b % 8: 0 gives 0x01 in byte 0, 9 gives 0x02 in byte 1,
    // and 255 gives 0x80 in byte 31.
    pt::cset s("~00~09~ff");
    EXPECT_EQ(s.data()[0], 0x01);
    EXPECT_EQ(s.data()[1], 0x02);
    EXPECT_EQ(s.data()[31], 0x80);

    pt::cset letters("a-z");
    letters.subtract(pt::cset("aeiou"));
    EXPECT_EQ(letters.size(), 21);
    EXPECT_FALSE(letters['e']);
    EXPECT_TRUE(letters['z']);

    const pt::cset& lines = pt::cset::line_chars();
    EXPECT_EQ(lines.size(), 254);
    EXPECT_FALSE(lines['\n']);
    EXPECT_FALSE(lines['\r']);
    EXPECT_TRUE(lines[0]);
    EXPECT_TRUE(lines[255]);
}

}  // namespace
