// Where the head collector sees a request head end: exactly where the
// request reader stops reading the head, whether the bytes come at once or
// one at a time.
#include "http/head_collector.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// The head is complete after the whole text and not one byte earlier.
struct head_case {
    const char* text;
    bool complete;
};

TEST(HeadCollector, FindsTheEndOfAHeadAsTheReaderDoes) {
    const head_case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"GET / HTTP/1.1\n\n", true},
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", true},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},          // empty lines before the request line
        {"GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", true},  // a continuation line
        {"GARBAGE\r\n", true},                             // no request: nothing follows
        {"GET / HTTP/1.1\r\rX", true},                     // CR line ends, the byte after the last there
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", false},        // CR LF or CR alone: not known yet
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"GET / HTTP/1.1", false},
        {"\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n", false},
    };
    for (const head_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        head_collector::head_scan whole;
        EXPECT_EQ(head_collector::head_complete(text, whole), c.complete);
        // Byte by byte: complete only with the last byte.
        head_collector::head_scan trickled;
        std::string bytes;
        bool early = false, at_end = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes += text[i];
            const bool done = head_collector::head_complete(bytes, trickled);
            if (i + 1 < text.size()) {
                early = early || done;
            } else {
                at_end = done;
            }
            if (done) break;
        }
        EXPECT_FALSE(early);
        EXPECT_EQ(at_end, c.complete);
    }
}

}  // namespace
