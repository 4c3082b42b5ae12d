// Reading requests from a stream: request line, header normalisation,
// bodies, the malformed-input and limit errors, query parameters, the
// conditional test and the request log.
#include "http/http_request.h"

#include <string>

#include <gtest/gtest.h>

#include "http/http_exception.h"
#include "http/http_utils.h"
#include "http/status_text.h"
#include "runtime/estream.h"
#include "runtime/infile.h"
#include "tests/support/log_file.h"
#include "tests/support/temp_folder.h"

using namespace std::string_literals;

namespace {

// Each request is read from a real file in the fixture's temporary folder, through the same stream
// type used for input.
class HttpRequestRead : public kr_test::temp_folder_test {
protected:
    // Reads the bytes as a request; the status of an http_exception, or 0.
    int read(const std::string& bytes, http_request& r, const http_limits& limits = http_limits()) {
        // The counter gives every call in a test its own file name, req1, req2 and so on.
        pt::infile f(tmp.write_file("req" + std::to_string(++n_), bytes).c_str());
        f.open();
        try {
            // Only http_exception is turned into a status. Any other exception escapes and fails
            // the test.
            r.read(f, limits);
        } catch (const http_exception& e) {
            return e.status();
        }
        return 0;
    }
    int n_ = 0;
};

}  // namespace

// version holds 2 for HTTP/1.1 and 1 for HTTP/1.0. get_path drops the query, and "*" is kept as
// the path.
TEST_F(HttpRequestRead, RequestLineMethodPathAndVersion) {
    struct {
        std::string line;
        http_method method;
        std::string uri, path;
        int version;
    } cases[] = {
        {"GET /a/b?x=1 HTTP/1.1", http_method_get, "/a/b?x=1", "/a/b", 2},
        {"POST /p HTTP/1.0", http_method_post, "/p", "/p", 1},
        {"M-SEARCH * HTTP/1.1", http_method_msearch, "*", "*", 2},
        {"get / HTTP/1.1", http_method_any, "/", "/", 2},
        {"OPTIONS / HTTP/1.1", http_method_any, "/", "/", 2},
    };
    for (const auto& c : cases) {
        http_request r;
        ASSERT_EQ(read(c.line + "\r\nHost: h\r\n\r\n", r), 0) << c.line;
        EXPECT_EQ(r.method, c.method) << c.line;
        EXPECT_EQ(r.uri, c.uri) << c.line;
        EXPECT_EQ(r.get_path(), c.path) << c.line;
        EXPECT_EQ(r.version, c.version) << c.line;
        EXPECT_EQ(r.get_header("HOST"), "h") << c.line << ": headers are read after any request line";
    }
}

// Lines as RFC 9112 has them (sections 2.2, 3 and 5.2): a CR ends a line
// only with its LF, a line that starts with white space continues nothing,
// a request line is three words, and the version is 1.0 or 1.1. Each of
// them read otherwise would let a proxy in front see another request, or
// another body, than this server.
TEST_F(HttpRequestRead, LinesAreStrict) {
    const struct {
        std::string head;
        int status;
        const char* refusal;
    } cases[] = {
        {"GET / HTTP/1.1\r\nX-A: a\rContent-Length: 4\r\n\r\n", 400, "a CR without its LF in the request head"},
        {"GET / HTTP/1.1\rX-A: a\r\n\r\n", 400, "a CR without its LF in the request head"},
        {"\rGET / HTTP/1.1\r\n\r\n", 400, "a CR without its LF in the request head"},
        {"GET / HTTP/1.1\r\nX-A: a\r\n\r\r\n", 400, "a CR without its LF in the request head"},
        {"GET / HTTP/1.1\r\nContent-Length:\r\n 4\r\n\r\n", 400, "a folded header line"},
        {"GET / HTTP/1.1\r\nX-A: 1\r\n\t2\r\n\r\n", 400, "a folded header line"},
        {"GET /\r\n\r\n", 400, "a malformed request line"},
        {"GARBAGE\r\n\r\n", 400, "a malformed request line"},
        {"GET / HTTP/1.1 x\r\n\r\n", 400, "a malformed request line"},
        {"GET / http/1.1\r\n\r\n", 400, "a malformed request line"},
        {"GET / HTTP/1.10\r\n\r\n", 400, "a malformed request line"},
        {"GET / HTTP/2.0\r\n\r\n", 505, "an HTTP version other than 1.0 and 1.1"},
        {"GET / HTTP/0.9\r\n\r\n", 505, "an HTTP version other than 1.0 and 1.1"},
        // Bare LF line ends stay: old renderers send them.
        {"GET / HTTP/1.1\nHost: h\nX-A: 1\n\n", 0, ""},
        {"\r\n\nGET / HTTP/1.0\r\nHost: h\r\n\r\n", 0, ""},
    };
    // refusal is the reason text for a refused request, and it stays empty when the request is
    // accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        http_request r;
        EXPECT_EQ(read(c.head, r), c.status);
        EXPECT_EQ(r.refusal, c.refusal);
    }
}

// A request the client cut short is never taken as a whole one: not a
// request line without its line end, not a head without its empty line,
// not a body shorter than its length.
TEST_F(HttpRequestRead, ARequestCutShortIsNoRequest) {
    // Each input stops before its terminator: the request line's CRLF, the empty line, or the last
    // 2 of 5 body bytes.
    const std::string cases[] = {
        "DELETE /playlist?title=ng",
        "DELETE /playlist?title=ng HTTP/1.1",
        "DELETE /playlist?title=ng HTTP/1.1\r",
        "GET /control/status HTTP/1.1\r\nHost: h\r\n",
        "GET /control/status HTTP/1.1\r\nHost: h",
        "GET /control/status HTTP/1.1\r\nHost",
        "GET /control/status HTTP/1.1\r\nHost: h\r\n\r",
        "\r\n",
        "PUT /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        http_request r;
        EXPECT_EQ(read(c, r), 400);
        // Each case gives the same cut_short reason, and the 3 body bytes that did arrive are not
        // kept.
        EXPECT_EQ(r.refusal, http_request::cut_short);
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(HttpRequestRead, HeadersAreNormalised) {
    http_request r;
    // Empty lines before the request line are skipped. Runs of spaces and tabs inside a value
    // collapse to one space, and the ends are trimmed, so "   1   2  " becomes "1 2".
    ASSERT_EQ(read("\r\n\r\nGET / HTTP/1.1\r\nX-A:   1   2  \r\nx-b:v\r\nX-B: last\r\nEmpty:\r\n"
                   "X-T:\t1 \t2\t\r\n\r\n",
                   r),
              0);
    EXPECT_EQ(r.get_header("x-a"), "1 2");
    EXPECT_EQ(r.get_header("x-t"), "1 2");  // tabs are white space around and inside a value
    // Names are case-insensitive. For a repeated name, the later value, "last", replaces the
    // earlier "v".
    EXPECT_EQ(r.get_header("X-B"), "last");
    EXPECT_TRUE(r.has_header("empty"));
    EXPECT_EQ(r.get_header("empty"), "");
    EXPECT_FALSE(r.has_header("missing"));
    // Six entries: the request line plus five header lines. The leading empty lines are not
    // counted.
    ASSERT_EQ(r.raw_lines.size(), 6u);
    EXPECT_EQ(r.raw_lines[0], "GET / HTTP/1.1");
    // Header lines are stored rebuilt, with the normalised value and a CRLF, while the request
    // line is stored bare.
    EXPECT_EQ(r.raw_lines[1], "X-A: 1 2\r\n");
}

TEST_F(HttpRequestRead, MalformedHeadersRaise400) {
    const std::string long_run(4096, 'a');
    const std::string cases[] = {
        "X\tA: 1\r\n",  // white space inside the name
        "X A: 1\r\n",
        "X-A\t: 1\r\n",
        "X-A : 1\r\n",  // white space before the colon (RFC 9112 section 5.1)
        "Host : elsewhere\r\n",
        "X-A 1\r\n",                                                               // no colon
        ": 1\r\n",                                                                 // no name
        "X-A: " + long_run + "\r\n",                                               // one run over 4095 bytes
        "X-A: " + std::string(3000, 'a') + " " + std::string(3000, 'b') + "\r\n",  // value over 4096
        "X-A: a\x01"
        "b\r\n",
        std::string("X-A: a\0b\r\n", 10),  // NUL
        std::string("X\0A: 1\r\n", 8),     //
        long_run + ": 1\r\n",              // a name over 4095 bytes
    };
    for (const std::string& c : cases) {
        http_request r;
        // Only 20 bytes of a case are shown, so the long runs do not flood the output.
        EXPECT_EQ(read("GET / HTTP/1.1\r\n" + c + "\r\n", r), 400) << c.substr(0, 20);
        EXPECT_EQ(r.refusal, "malformed header line") << c.substr(0, 20);
    }
}

TEST_F(HttpRequestRead, AmbiguousHostIs400) {
    const struct {
        std::string head;
        const char* refusal;  // "": read
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n", "two Host headers"},
        {"GET / HTTP/1.0\r\nHOST: a\r\nHost: a\r\n", "two Host headers"},
        {"GET / HTTP/1.1\r\nHost:\r\n", "an empty Host header"},
        {"GET / HTTP/1.1\r\nHost:  \t \r\n", "an empty Host header"},
        {"GET / HTTP/1.0\r\nHost:\r\n", ""},  // HTTP/1.0 may have nothing to name
        {"GET / HTTP/1.1\r\n", ""},           // old renderers send no Host at all
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: 1\r\nX-A: 2\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        http_request r;
        // An empty refusal in the table means the request must be read, with status 0.
        EXPECT_EQ(read(c.head + "\r\n", r), c.refusal[0] == '\0' ? 0 : 400);
        EXPECT_EQ(r.refusal, c.refusal);
    }
}

// Where a body ends must be beyond doubt (RFC 9112 section 6.3): a reader
// in front of the server that took it otherwise would see another request
// in it. A chunked body is refused with 411, so that the client sends its
// length.
TEST_F(HttpRequestRead, BodyFramingInDoubtIsRefused) {
    const struct {
        std::string head;
        int status;
        const char* refusal;
    } cases[] = {
        {"PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n", 400, "two Content-Length headers"},
        {"PUT / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n", 400, "two Content-Length headers"},
        {"PUT / HTTP/1.1\r\nContent-Length: 5, 5\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length: 5abc\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length: +5\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length: 0x10\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length: -5\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length:\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n", 400, "a Content-Length that is not a number"},
        {"PUT / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400,
         "Content-Length together with Transfer-Encoding"},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", 400, "a body in a transfer coding other than chunked"},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n", 400,
         "a body in a transfer coding other than chunked"},
        {"PUT / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", 400, "a body in a transfer coding other than chunked"},
        {"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 411, "a chunked body, without its Content-Length"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n", 411, "a chunked body, without its Content-Length"},
        {"PUT / HTTP/1.1\r\nContent-Length: 05\r\n", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        http_request r;
        // Every head is followed by "12345", so the one accepted case must frame exactly those
        // five bytes as the body.
        EXPECT_EQ(read(c.head + "\r\n" + "12345", r), c.status);
        EXPECT_EQ(r.refusal, c.refusal);
        if (c.status == 0) {
            EXPECT_EQ(r.body, "12345");
        }
    }
}

TEST_F(HttpRequestRead, LimitsRaise400) {
    http_limits small;
    small.max_request_line = 64;
    small.max_header_count = 3;
    small.max_header_bytes = 100;
    small.max_body_bytes = 10;
    std::string many;
    for (int i = 0; i < 4; ++i) many += "H" + std::to_string(i) + ": v\r\n";
    // The cases in order: a request line over 64 bytes; four headers against a limit of three; two
    // 63-byte headers over 100 bytes; an 11-byte body against 10; then negative and overflowing
    // lengths.
    const std::string cases[] = {
        "GET /" + std::string(100, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\n" + many + "\r\n",
        "GET / HTTP/1.1\r\nA: " + std::string(60, 'x') + "\r\nB: " + std::string(60, 'y') + "\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n01234567890",
        "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
    };
    for (const std::string& c : cases) {
        http_request r;
        EXPECT_EQ(read(c, r, small), 400) << c.substr(0, 40);
    }
    http_request r;
    // The body limit includes its bound, so exactly 10 bytes are accepted.
    EXPECT_EQ(read("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789", r, small), 0);
    EXPECT_EQ(r.body, "0123456789");
}

TEST_F(HttpRequestRead, BodyOfContentLength) {
    http_request r;
    // The s suffix keeps the NULs in the string. Only five bytes are taken, and "EXTRA" beyond the
    // length is not read.
    ASSERT_EQ(read("PUT /x HTTP/1.1\r\nContent-Length: 5\r\n\r\na\0b\0cEXTRA"s, r), 0);
    EXPECT_EQ(r.body, "a\0b\0c"s);

    http_request no_length;
    // A POST without Content-Length is accepted with an empty body, not refused with 411.
    ASSERT_EQ(read("POST /x HTTP/1.1\r\n\r\nbody", no_length), 0);
    EXPECT_TRUE(no_length.body.empty());
}

TEST(HttpRequest, QueryParameters) {
    http_request r;
    // Keys are folded to lower case and the later one wins, so "A=6" replaces "a=1". Pairs with an
    // empty value, an empty name, or a second '=' are dropped.
    ASSERT_TRUE(r.parse_request_line("GET /p?a=1&b=&=3&c=4=5&A=6&x=%26amp%3B&s=a+b HTTP/1.1"));
    const auto& q = r.get_query_params();
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.at("a"), "6");
    // %26amp%3B percent-decodes to "&amp;", which is then read as "&". A '+' becomes a space.
    EXPECT_EQ(q.at("x"), "&");
    EXPECT_EQ(q.at("s"), "a b");

    http_request none;
    ASSERT_TRUE(none.parse_request_line("GET /p HTTP/1.1"));
    EXPECT_TRUE(none.get_query_params().empty());
}

TEST(HttpMessage, ParseHeaderLine) {
    http_message m;
    m.parse_header_line("CACHE-CONTROL:  max-age=1800 \r\n");
    m.parse_header_line("LOCATION: http://127.0.0.1:5000/description.xml\r\n");
    // A line without a colon adds no header but is kept in raw_lines, with its line end removed.
    m.parse_header_line("no colon here\n");
    EXPECT_EQ(m.get_header("cache-control"), "max-age=1800");
    EXPECT_EQ(m.get_header("Location"), "http://127.0.0.1:5000/description.xml");
    ASSERT_EQ(m.raw_lines.size(), 3u);
    EXPECT_EQ(m.raw_lines[2], "no colon here");
}

TEST(HttpMessage, ConditionalRequest) {
    const int64_t mtime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
    http_message m;
    // The header is written through format_http_date, so the round trip must give back the same
    // second.
    m.headers["if-modified-since"] = format_http_date(mtime);
    EXPECT_EQ(m.get_if_modified_since(), mtime);

    try {
        // A file not newer than If-Modified-Since raises 304. It carries Last-Modified,
        // Cache-Control with the max age, and Expires.
        m.check_not_modified(mtime, 3600);
        FAIL() << "no 304";
    } catch (const http_exception& e) {
        EXPECT_EQ(e.status(), 304);
        ASSERT_EQ(e.headers().size(), 3u);
        EXPECT_EQ(e.headers()[0].first, "Last-Modified");
        EXPECT_EQ(e.headers()[0].second, "Sun, 06 Nov 1994 08:49:37 GMT");
        EXPECT_EQ(e.headers()[1].second, "max-age=3600");
        EXPECT_EQ(e.headers()[2].first, "Expires");
    }
    try {
        m.check_not_modified(mtime - 10, 0);
        FAIL() << "no 304";
    } catch (const http_exception& e) {
        // With max age 0, only Last-Modified is sent.
        EXPECT_EQ(e.headers().size(), 1u) << "no caching headers for max age 0";
    }
    EXPECT_NO_THROW(m.check_not_modified(mtime + 1, 0)) << "changed one second later";
    // An mtime of 0, meaning unknown, never produces a 304.
    EXPECT_NO_THROW(m.check_not_modified(0, 0));

    // A partly readable date counts as no header (never a wrong 304).
    m.headers["if-modified-since"] = "Sun, 06 Nov 2094";
    // The date lacks its time and zone, so it parses to 0 and no 304 can follow.
    EXPECT_EQ(m.get_if_modified_since(), 0);
    EXPECT_NO_THROW(m.check_not_modified(mtime, 0));
    m.headers["if-modified-since"] = "garbage";
    EXPECT_EQ(m.get_if_modified_since(), 0);
}

TEST(HttpStatus, Texts) {
    const std::pair<int, const char*> table[] = {
        {200, "OK"},           {204, "No Content"},         {206, "Partial Content"},   {301, "Moved Permanently"},
        {304, "Not Modified"}, {307, "Temporary Redirect"}, {400, "Bad Request"},       {401, "Unauthorized"},
        {403, "Forbidden"},    {404, "Not Found"},          {413, "Content Too Large"}, {500, "Internal Server Error"},
    };
    // status_text returns the standard reason phrase for each code in the table.
    for (const auto& [code, text] : table) EXPECT_STREQ(status_text(code), text);
    EXPECT_STREQ(status_text(408), "Request Timeout");
    EXPECT_STREQ(status_text(411), "Length Required");
    // A code without a phrase throws rather than giving an empty text. has_status_text can be
    // asked first.
    EXPECT_THROW(status_text(402), std::invalid_argument);
    EXPECT_FALSE(has_status_text(302));
}

TEST(HttpRequestLog, DebugShowsRawLinesAndMasksCredentials) {
    http_request r;
    ASSERT_TRUE(r.parse_request_line("GET /x HTTP/1.1"));
    r.parse_header_line("Authorization: Basic dXNlcjpwYXNz");
    r.parse_header_line("Host: h");
    {
        kr_test::log_file log(log_debug);
        // At debug level with true, each raw line is logged after "** ", and the Authorization
        // value is replaced by asterisks.
        r.log_message("Processing HTTP message", true);
        EXPECT_TRUE(log.contains("[DBG] Processing HTTP message"));
        EXPECT_TRUE(log.contains("** GET /x HTTP/1.1"));
        EXPECT_TRUE(log.contains("** Host: h"));
        EXPECT_TRUE(log.contains("** Authorization: ********"));
        EXPECT_FALSE(log.contains("dXNlcjpwYXNz"));
    }
    {
        kr_test::log_file log(log_verbose);
        r.log_message("Processing HTTP message", true);
        // With true, the message is logged only at debug level. With false, one line is logged at
        // verbose level, holding the request line.
        EXPECT_FALSE(log.contains("Processing")) << "a quiet worker logs nothing above debug";
        r.log_message("Processing HTTP message", false);
        EXPECT_TRUE(log.contains("[VER] Processing HTTP message GET /x HTTP/1.1"));
    }
    {
        kr_test::log_file log(log_info);
        http_request empty;
        empty.log_message("Processing HTTP message", false);
        // A request with no request line is logged as a warning, even at info level.
        EXPECT_TRUE(log.contains("[WRN] Processing HTTP message: empty request!"));
    }
}
