// Range headers of downloads as RFC 9110 reads them, on a 1000-byte
// resource and at the edges (empty resource, huge numbers).
#include <gtest/gtest.h>

#include "http/byte_range.h"

namespace {

// One row of the table. The expected bounds are inclusive and are only compared when the kind is
// satisfiable. content_range is the exact header text expected, and it is empty when no range
// applies.
struct range_case {
    const char* header;
    uint64_t size;
    byte_range::kind_t kind;
    uint64_t first;
    uint64_t last;
    const char* content_range;
};

TEST(ByteRange, Table) {
    const range_case cases[] = {
        {"bytes=0-", 1000, byte_range::satisfiable, 0, 999, "bytes 0-999/1000"},
        {"bytes=100-199", 1000, byte_range::satisfiable, 100, 199, "bytes 100-199/1000"},
        {"bytes=-300", 1000, byte_range::satisfiable, 700, 999, "bytes 700-999/1000"},
        {"bytes=-5000", 1000, byte_range::satisfiable, 0, 999, "bytes 0-999/1000"},
        {"bytes=990-5000", 1000, byte_range::satisfiable, 990, 999, "bytes 990-999/1000"},
        {"bytes=999-", 1000, byte_range::satisfiable, 999, 999, "bytes 999-999/1000"},
        {"Bytes=100-200", 1000, byte_range::satisfiable, 100, 200, "bytes 100-200/1000"},
        {"BYTES= 5 - 9 ", 1000, byte_range::satisfiable, 5, 9, "bytes 5-9/1000"},
        {"bytes=5000-", 1000, byte_range::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=1000-1001", 1000, byte_range::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=-0", 1000, byte_range::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=99999999999999999999999-", 1000, byte_range::unsatisfiable, 0, 0, "bytes */1000"},
        {"bytes=0-99999999999999999999999", 1000, byte_range::satisfiable, 0, 999, "bytes 0-999/1000"},
        {"bytes=0-", 0, byte_range::unsatisfiable, 0, 0, "bytes */0"},
        {"bytes=-10", 0, byte_range::unsatisfiable, 0, 0, "bytes */0"},
        // Not used: the whole resource with 200.
        {"bytes=300-200", 1000, byte_range::none, 0, 0, ""},
        {"bytes=0-10,20-30", 1000, byte_range::none, 0, 0, ""},
        {"items=0-10", 1000, byte_range::none, 0, 0, ""},
        {"bytes=", 1000, byte_range::none, 0, 0, ""},
        {"bytes=-", 1000, byte_range::none, 0, 0, ""},
        {"bytes=a-b", 1000, byte_range::none, 0, 0, ""},
        {"bytes=1-2-3", 1000, byte_range::none, 0, 0, ""},
        {"bytes=+1-2", 1000, byte_range::none, 0, 0, ""},
        {"", 1000, byte_range::none, 0, 0, ""},
    };
    for (const range_case& c : cases) {
        const byte_range r = byte_range::parse(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind) << c.header;
        if (r.kind == byte_range::satisfiable) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
            // length counts both ends: 100-199 gives 199 - 100 + 1 = 100.
            EXPECT_EQ(r.length(), c.last - c.first + 1) << c.header;
        }
        // Checked for every kind. A none result must give empty text, so no Content-Range is sent.
        EXPECT_EQ(r.content_range(c.size), c.content_range) << c.header;
    }
}

}  // namespace
