/*
 * Exercises pt::string, a reference-counted string whose copies share one block until unique(),
 * setlength or += gives the writer its own. Empty strings hold no block and point at one shared
 * empty buffer. Appending and assigning from a string's own bytes must work while the block grows,
 * and counts must stay exact when copies are made and dropped on many threads. itostring turns
 * 64-bit integers into text with a base, width and padding.
 */
#include "runtime/string.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PtString, CopiesShareTheBlockUntilOneIsWritten) {
    pt::string a("hello");
    pt::string b = a;
    // The same c_str pointer means the block is shared, not copied.
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.refcount(), 2);

    // unique() detaches b before the write, so a keeps "hello" and both counts drop to 1.
    b.unique()[0] = 'j';
    EXPECT_EQ(a, "hello");
    EXPECT_EQ(b, "jello");
    EXPECT_EQ(a.refcount(), 1);
    EXPECT_EQ(b.refcount(), 1);

    pt::string c = a;
    c += " world";
    EXPECT_EQ(a, "hello");
    EXPECT_EQ(c, "hello world");
    EXPECT_EQ(a.refcount(), 1);
}

// Every way of making an empty string yields refcount 0 and a readable "" from c_str.
TEST(PtString, EmptyStringsOwnNoBlock) {
    pt::string a;
    pt::string b("");
    pt::string c(nullptr);
    pt::string d("abc", 0);
    pt::string e(nullptr, 5);
    for (const pt::string* s : {&a, &b, &c, &d, &e}) {
        EXPECT_TRUE(s->empty());
        EXPECT_EQ(s->length(), 0);
        EXPECT_EQ(s->refcount(), 0);
        EXPECT_STREQ(s->c_str(), "");
    }
    EXPECT_EQ(a.c_str(), b.c_str()) << "one shared empty buffer";
}

TEST(PtString, SetLengthKeepsBytesAndEndsWithNul) {
    pt::string s("abc");
    // Growing keeps "abc"; the new bytes aren't checked, only the NUL at index 10, the length.
    s.setlength(10);
    EXPECT_EQ(s.length(), 10);
    EXPECT_EQ(std::memcmp(s.c_str(), "abc", 3), 0);
    EXPECT_EQ(s[10], '\0');

    pt::string shared("abcdef");
    pt::string copy = shared;
    // Shortening a shared copy detaches it, leaving shared alone with count 1.
    copy.setlength(2);
    EXPECT_EQ(copy, "ab");
    EXPECT_EQ(shared, "abcdef");
    EXPECT_EQ(shared.refcount(), 1);

    // A negative length is ignored and the string stays 10 long.
    s.setlength(-1);
    EXPECT_EQ(s.length(), 10);
    s.setlength(0);
    EXPECT_TRUE(s.empty());
}

TEST(PtString, AppendAndAssignFromItsOwnBytes) {
    pt::string s("ab");
    s.append(s);
    EXPECT_EQ(s, "abab");
    // Two bytes from offset 1 of "abab" are "ba", giving "ababba" of length 6.
    s.append(s.c_str() + 1, 2);
    EXPECT_EQ(s, "ababba");
    // Grow across several block sizes while reading from itself.
    for (int i = 0; i < 10; ++i) s.append(s);
    // Ten doublings of 6 bytes: 6 * 2^10 = 6144.
    EXPECT_EQ(s.length(), 6 * 1024);
    EXPECT_EQ(std::memcmp(s.c_str() + 6 * 1023, "ababba", 6), 0);

    pt::string t("0123456789");
    // The source lies inside t's own block, yet the result is "234".
    t.assign(t.c_str() + 2, 3);
    EXPECT_EQ(t, "234");
}

TEST(PtString, ConcatenationPositionAndBinaryBytes) {
    pt::string a("host");
    EXPECT_EQ(a + ":" + pt::string("80"), "host:80");
    EXPECT_EQ("[" + a + ']', "[host]");
    EXPECT_EQ('<' + a, "<host");
    EXPECT_EQ(a.pos('s'), 2);
    EXPECT_EQ(a.pos('x'), -1);

    const char bytes[] = {'a', '\0', 'b'};
    pt::string bin(bytes, 3);
    EXPECT_EQ(bin.length(), 3);
    EXPECT_EQ(bin.pos('b'), 2);
    // The embedded NUL doesn't end the string: length 3 differs from "a".
    EXPECT_NE(bin, "a");
    EXPECT_EQ(bin.str(), std::string(bytes, 3));
}

// 8 threads each make and drop 40000 copies; the count must come back to exactly 1.
TEST(PtString, CopiesReleasedOnManyThreadsKeepTheCount) {
    pt::string original("shared across threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&original] {
            for (int i = 0; i < 20000; ++i) {
                pt::string copy = original;
                pt::string second(copy);
                ASSERT_EQ(second.length(), original.length());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(original.refcount(), 1);
    EXPECT_EQ(original, "shared across threads");
}

TEST(PtString, IntegerToText) {
    struct itos_case {
        int64_t value;
        int base;
        int width;
        char pad;
        const char* text;
    };
    // Padding fills up to width, digits above 9 are upper case through base 36, bases 1 and 65
    // give empty text, and a width below the digit count never truncates.
    const itos_case cases[] = {
        {255, 16, 4, 0, "00FF"},
        {8080, 10, 0, 0, "8080"},
        {0, 10, 0, 0, "0"},
        {INT64_MIN, 10, 0, 0, "-9223372036854775808"},
        {INT64_MAX, 10, 0, 0, "9223372036854775807"},
        {-5, 10, 4, 0, "-  5"},  // padded after the sign, with " " in base 10
        {-5, 10, 4, '0', "-005"},
        {-1, 16, 0, 0, "FFFFFFFFFFFFFFFF"},  // "-" in base 10 only
        {5, 2, 8, 0, "00000101"},
        {35, 36, 0, 0, "Z"},
        {0, 64, 0, 0, "."},  // bases above 36 start at "."
        {63, 64, 0, 0, "z"},
        {64, 64, 0, 0, "/."},
        {1, 40, 3, 0, "../"},
        {7, 1, 0, 0, ""},
        {7, 65, 0, 0, ""},
        {12345, 10, 3, 0, "12345"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pt::itostring(c.value, c.base, c.width, c.pad), c.text)
            << c.value << " base " << c.base << " width " << c.width;
    }
}

}  // namespace
