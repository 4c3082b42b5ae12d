// The header block and its typed adders.
#include "http/header.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "http/http_utils.h"

namespace {

class test_header : public header {
public:
    // accepts_headers is fixed here, so tests see both a block that takes headers and one that
    // drops every add.
    explicit test_header(bool accepts) : accepts_(accepts) {}
    bool accepts_headers() const override { return accepts_; }

private:
    bool accepts_;
};

}  // namespace

TEST(Header, ContentType) {
    // A flag of 1 gives utf-8 and 0 gives iso-8859-1. Any other value, as 7 shows, adds no
    // charset.
    EXPECT_EQ(make_content_type("text/xml", 1), "text/xml;charset=utf-8");
    EXPECT_EQ(make_content_type("text/xml", 0), "text/xml;charset=iso-8859-1");
    EXPECT_EQ(make_content_type("text/xml", 7), "text/xml");
}

TEST(Header, CachingAdders) {
    test_header none(true);
    // An age of 0 adds no Expires line.
    none.add_cache_max_age(0);
    EXPECT_EQ(none.text(), "Cache-Control: private, max-age=0\r\n");

    test_header hour(true);
    const int64_t before = current_time();
    hour.add_cache_max_age(3600);
    std::smatch m;
    const std::string text = hour.text();
    ASSERT_TRUE(std::regex_match(text, m, std::regex("Cache-Control: private, max-age=3600\r\nExpires: (.*)\r\n")));
    int64_t expires = 0;
    ASSERT_TRUE(parse_http_date(m[1].str(), expires));
    // The time is read before and after the call, so Expires must fall between those two readings
    // plus 3600.
    EXPECT_GE(expires, before + 3600);
    EXPECT_LE(expires, current_time() + 3600);

    test_header no_cache(true);
    no_cache.add_no_cache();
    EXPECT_EQ(no_cache.text(), "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\nExpires: 0\r\n");

    test_header modified(true);
    // Seconds since the epoch are written as an HTTP date in GMT.
    modified.add_last_modified(784111777);
    EXPECT_EQ(modified.text(), "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
}

TEST(Header, ServerValue) {
    test_header h(true);
    h.add_server("Korvelandine");
    EXPECT_TRUE(std::regex_match(h.text(), std::regex("Server: Linux/[0-9]+\\.[0-9]+ UPnP/1\\.0 Korvelandine\r\n")))
        << h.text();
}

// Quotes and backslashes are escaped with a backslash, and CR and LF are dropped. When the name
// has other bytes outside printable ASCII, the quoted form turns each such byte into '_' (é gives
// "__"), and a percent-encoded UTF-8 filename* is added.
TEST(Header, ContentDispositionIsEscaped) {
    struct {
        std::string name, value;
    } cases[] = {
        {"a.mp3", "attachment; filename=\"a.mp3\""},
        {"say \"hi\".mp3", "attachment; filename=\"say \\\"hi\\\".mp3\""},
        {"back\\slash.mp3", "attachment; filename=\"back\\\\slash.mp3\""},
        {"x\r\nSet-Cookie: a=b.mp3",
         "attachment; filename=\"xSet-Cookie: a=b.mp3\"; "
         "filename*=UTF-8''xSet-Cookie%3a%20a%3db.mp3"},
        {"caf\xc3\xa9.mp3", "attachment; filename=\"caf__.mp3\"; filename*=UTF-8''caf%c3%a9.mp3"},
    };
    for (const auto& c : cases) {
        test_header h(true);
        h.add_content_disposition(c.name);
        EXPECT_EQ(h.text(), "Content-Disposition: " + c.value + "\r\n");
    }
}

TEST(Header, NoCallerTextBreaksALine) {
    test_header h(true);
    h.add_location("http://h/x\r\nSet-Cookie: evil=1");
    h.add_host("h\n:80");
    h.add("Bad Name", "v");
    h.add("X:Y", "v");
    // CR and LF in a value each become a space, so "\r\n" becomes two spaces. An add whose name
    // holds a space or a colon writes nothing.
    EXPECT_EQ(h.text(), "Location: http://h/x  Set-Cookie: evil=1\r\nHost: h :80\r\n");
}

TEST(Header, BlockWithoutHeadersStaysUnchanged) {
    test_header h(false);
    h.add("X", "1");
    h.add_server("T");
    h.add_content_disposition("a");
    h.add_host("h");
    h.add_location("l");
    h.add_cache_max_age(10);
    h.add_last_modified(1);
    h.add_no_cache();
    // Every adder, typed or plain, leaves a block that does not accept headers empty.
    EXPECT_EQ(h.text(), "");
}
