/*
 * Unit tests for the HTTP helper functions and the url class: percent encoding, HTML entity
 * resolution, query and form parsing, HTTP date formatting and parsing, bounded integer parsing,
 * UUID generation, MD5 hex digests, error text and URL splitting. Each test stands alone and
 * mostly drives one function through a table of inputs and expected outputs. Each failure message
 * streams the input, so a failing row names itself.
 */
#include "http/http_utils.h"

#include <errno.h>
#include <netdb.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "http/url.h"

using namespace std::string_literals;

// Expects lowercase hex escapes and leaves the unreserved set (letters, digits, '-', '.', '_',
// '~') as is. A space becomes %20, not '+', and a multi-byte UTF-8 character is escaped byte by
// byte.
TEST(UrlEncoding, Encode) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a b/c?d", "a%20b%2fc%3fd"},
        {"\xe9", "%e9"},
        {"Track #1.mp3", "Track%20%231.mp3"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"<>\\^`{|}[];=@&+%\"':", "%3c%3e%5c%5e%60%7b%7c%7d%5b%5d%3b%3d%40%26%2b%25%22%27%3a"},
        {"\x01\x7f"s + "\0"s, "%01%7f%00"},
        {"é", "%c3%a9"},
    };
    for (auto& c : cases) EXPECT_EQ(url_encode(c.in), c.out) << c.in;
}

// Decoding turns '+' into a space and accepts either hex case. Any '%' not followed by two hex
// digits is copied literally, so "%%41" keeps the first '%' and decodes the second.
TEST(UrlEncoding, Decode) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a+b%41", "a bA"}, {"abc%", "abc%"}, {"%4", "%4"},   {"%zz%4g", "%zz%4g"}, {"%2F%2f", "//"},
        {"%c3%A9", "é"},    {"100%", "100%"}, {"%%41", "%A"}, {"%00x", "\0x"s},
    };
    for (auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
    // Every byte goes there and back.
    std::string all;
    // Holds each of the 256 byte values once, NUL included, so encode and decode must invert each
    // other over the whole byte range.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(url_decode(url_encode(all)), all);
}

// Named references are case-sensitive and need a closing ';', except that a name followed by a
// space is still resolved. A name at end of input, or one that is not known, stays verbatim. An
// empty or malformed numeric reference yields a NUL byte, and an oversized code point yields the
// three-byte sequence shown.
TEST(HtmlUnescape, References) {
    struct {
        std::string in, out;
    } cases[] = {
        {"&lt;b&gt;", "<b>"},     {"&#65;&#x42;&#X43;", "ABC"},
        {"&foo;", "&foo;"},       {"&foo bar", "&foo; bar"},
        {"a &amp", "a &amp"},     {"R&D;x", "R&D;x"},
        {"& x", "& x"},           {"&;", "&"},
        {"&eacute;", "é"},        {"&#233;", "é"},
        {"&#8364;", "€"},         {"&quot;&#39;&amp;", "\"'&"},
        {"&#;", "\0"s},           {"&#xZ;", "\0"s},
        {"&Eacute;&yuml;", "Éÿ"}, {"&#99999999;", "\xef\xbf\xbd"},
        {"&EACUTE;", "&EACUTE;"},
    };
    for (auto& c : cases) EXPECT_EQ(html_unescape(c.in), c.out) << c.in;
    // The table is keyed by code point: five basic entries plus one for each code point from 160
    // to 255, which gives 101. Code point 39 is stored in its numeric form.
    const auto& table = html_entity_table();
    EXPECT_EQ(table.size(), 5u + 96u);
    EXPECT_EQ(table.at(160), "nbsp");
    EXPECT_EQ(table.at(255), "yuml");
    EXPECT_EQ(table.at(39), "#39");
}

// The map already holds "keep", to show that parsing merges into it rather than replacing it.
// Pairs with no '=', with a second '=', or with an empty value are dropped. Values are URL-decoded
// and then HTML-unescaped.
TEST(QueryString, Parse) {
    std::map<std::string, std::string> q{{"keep", "1"}};
    parse_query_string("A=1&a=2&&x=%26amp%3B&bad&y=a=b&name=Caf%C3%A9+au+lait&empty=", q);
    EXPECT_EQ(q["a"], "2");
    EXPECT_EQ(q["x"], "&");  // decoded to "&amp;", then resolved
    EXPECT_EQ(q["name"], "Café au lait");
    EXPECT_EQ(q["keep"], "1");
    EXPECT_EQ(q.count("bad"), 0u);
    EXPECT_EQ(q.count("y"), 0u);
    EXPECT_EQ(q.count("empty"), 0u);
}

TEST(QueryString, ADocumentFieldKeepsItsOwnEscapes) {
    // What the page sends for <a>Tom &amp; Jerry</a>: the field is only
    // URL-decoded, so the XML parser reads "&amp;" once.
    const std::string body = "other=x&XML=%3Ca%3ETom+%26amp%3B+Jerry%3C%2Fa%3E&bad&y=a=b";
    std::string value;
    // The name matches case-insensitively, so "xml" finds "XML". Unparsable pairs such as "bad"
    // and "y=a=b" elsewhere in the body do not stop the search.
    ASSERT_TRUE(url_decoded_form_field(body, "xml", value));
    EXPECT_EQ(value, "<a>Tom &amp; Jerry</a>");
    EXPECT_TRUE(url_decoded_form_field("xml=1&xml=%26lt%3B", "xml", value));
    EXPECT_EQ(value, "&lt;") << "the last one wins, as for the other fields";
    // Must fail for an empty body, for a longer name that only starts with "xml", for a bare name
    // without '=', and for a value holding a second '='.
    for (const char* absent : {"", "xmlx=1", "xml", "y=a=b", "xml=a=b"}) {
        SCOPED_TRACE(absent);
        EXPECT_FALSE(url_decoded_form_field(absent, "xml", value));
    }
}

// Formatting must give the fixed GMT layout for 0 and for an instant after 2038 that needs 64-bit
// time. It must give an empty string once the year needs five digits.
TEST(HttpDate, FormatAndParse) {
    EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(format_http_date(4102444800LL), "Fri, 01 Jan 2100 00:00:00 GMT");  // past 2038
    EXPECT_EQ(format_http_date(400000000000LL), "");                             // year 14645

    // Accepts the fixdate, dashed two-digit-year and asctime layouts, with case-insensitive day
    // and month names. Rejects a long weekday in the fixdate layout, any zone but GMT,
    // out-of-range fields and truncated input.
    struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"sun, 06 nov 1994 08:49:37 GMT", true},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true},
        {"Sun Nov  6 08:49:37 1994", true},
        {"Sunday, 06 Nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false},
        {"Sun, 32 Nov 1994 08:49:37 GMT", false},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false},
        {"Sun, 06 Nov 1994", false},
        {"", false},
        {"garbage", false},
    };
    for (auto& c : cases) {
        // Starts at -1, so each accepted layout must overwrite it with the same instant,
        // 784111777.
        int64_t t = -1;
        EXPECT_EQ(parse_http_date(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t, 784111777) << c.text;
        }
    }
    // This overload returns a pointer just past the parsed date, so a caller can read trailing
    // parameters. Fields follow the C convention: 1994 is tm_year 94, November is tm_mon 10 and
    // Sunday is tm_wday 0.
    struct tm tm {};
    const char* rest = parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT; length=12", tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "; length=12");
    EXPECT_EQ(tm.tm_year, 94);
    EXPECT_EQ(tm.tm_mon, 10);
    EXPECT_EQ(tm.tm_wday, 0);
    int64_t t = 0;
    ASSERT_TRUE(parse_http_date("Thursday, 01-Jan-37 00:00:00 GMT", t));
    EXPECT_EQ(format_http_date(t), "Thu, 01 Jan 2037 00:00:00 GMT");  // two-digit years below 70 are 20xx
    // Round trip.
    for (int64_t s : {0LL, 951782400LL, 1700000000LL, 253402300799LL}) {
        // The values cover the epoch, a leap day, an ordinary instant and the last second of year
        // 9999, the largest year with four digits.
        ASSERT_TRUE(parse_http_date(format_http_date(s), t)) << s;
        EXPECT_EQ(t, s);
    }
}

// Leading digits are read and trailing text is ignored. Values outside the range fail, as 101
// against 100 and 4 against 5 show, and a digit string too large for int64_t is rejected.
TEST(BoundedNumber, Parse) {
    int64_t v = -1;
    EXPECT_TRUE(parse_bounded_number("42abc", 0, 100, v));
    EXPECT_EQ(v, 42);
    EXPECT_FALSE(parse_bounded_number("101", 0, 100, v));
    EXPECT_FALSE(parse_bounded_number("x1", 0, 100, v));
    EXPECT_FALSE(parse_bounded_number("", 0, 100, v));
    EXPECT_FALSE(parse_bounded_number("99999999999999999999999", 0, 100, v));
    EXPECT_FALSE(parse_bounded_number("4", 5, 10, v));
}

TEST(Uuid, RandomVersion4) {
    // Version 4 layout: lowercase hex, the third group begins with 4 and the fourth with 8, 9, a
    // or b.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    std::set<char> digits;
    for (int i = 0; i < 200; ++i) {
        std::string u = generate_uuid();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
        for (char c : u) digits.insert(c);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(digits.count('f'), 1u);  // every digit occurs, "f" too
}

TEST(Md5Hex, Digest) {
    EXPECT_EQ(md5_hex(""), "");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

// An errno with no known message is formatted as its decimal number. socket_error_text reads the
// current errno, so errno is set just before the call.
TEST(ErrorText, SystemAndResolver) {
    EXPECT_EQ(format_system_error(ENOENT), "No such file or directory");
    EXPECT_EQ(format_system_error(99999), "99999");
    EXPECT_FALSE(format_resolver_error(EAI_NONAME).empty());
    errno = ECONNRESET;
    EXPECT_EQ(socket_error_text(), "Connection reset by peer");
}

// When no port is given it comes from the scheme, matched case-insensitively: 80 for http, 443 for
// https, 0 otherwise. With no scheme, host and port are still split out. The path keeps the query
// and defaults to "/", and colons in the path or query are not taken as a port.
TEST(Url, Parse) {
    struct {
        const char* text;
        const char *scheme, *host;
        int port;
        const char* path;
    } cases[] = {
        {"http://h:8080/a?b", "http", "h", 8080, "/a?b"},
        {"https://h/x", "https", "h", 443, "/x"},
        {"http://h?x", "http", "h", 80, "?x"},
        {"http://example.com", "http", "example.com", 80, "/"},
        {"http://10.0.0.5:8080", "http", "10.0.0.5", 8080, "/"},
        {"HTTP://H/", "HTTP", "H", 80, "/"},
        {"ftp://f/p", "ftp", "f", 0, "/p"},
        {"h:81/p:q", "", "h", 81, "/p:q"},
        {"http://h/p?u=http://x:1/", "http", "h", 80, "/p?u=http://x:1/"},
        {"", "", "", 0, "/"},
    };
    for (auto& c : cases) {
        url u(c.text);
        EXPECT_EQ(u.scheme, c.scheme) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
        EXPECT_EQ(u.path, c.path) << c.text;
    }
    EXPECT_TRUE(url("HTTP://h/").is_http());
    EXPECT_FALSE(url("HTTP://h/").is_https());
    EXPECT_TRUE(url("Https://h/").is_https());
}

// Drops the port only when it equals the scheme's default, so http on 443 keeps it, and an empty
// path prints as "/".
TEST(Url, ToString) {
    for (const char* text : {"https://h/x", "http://h:8080/x", "http://h/a?b", "https://h:8443/", "http://h:443/"}) {
        EXPECT_EQ(url(text).to_string(), text);
    }
    EXPECT_EQ(url("http://h:80/x").to_string(), "http://h/x");
    EXPECT_EQ(url("http://h").to_string(), "http://h/");
}
