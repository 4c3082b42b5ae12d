// Route matching, relative paths, form and XML parameters and the
// containment of request paths under a served folder.
#include "http/handler.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "tests/support/temp_folder.h"

namespace {

// A handler mounted at a chosen root, so that routes can be tested under any prefix.
class rooted : public handler {
public:
    explicit rooted(std::string r) : root_(std::move(r)) {}
    std::string root() const override { return root_; }

private:
    std::string root_;
};

http_request request(const std::string& line) {
    http_request r;
    // EXPECT_TRUE records a failed parse but does not stop, so the request is still returned.
    EXPECT_TRUE(r.parse_request_line(line));
    return r;
}

// A context over an unopened socket, for operations that read only the request.
struct context_fixture {
    // Members are initialised in declaration order, so socket and req already exist when ctx is
    // built from them.
    std::unique_ptr<http_socket> socket = std::make_unique<http_socket>();
    http_request req;
    http_request_context ctx{socket, req, pt::ipaddress(127, 0, 0, 1), 80, pt::ipaddress(127, 0, 0, 1), 5000};
};

}  // namespace

TEST(HandlerRoutes, Matching) {
    rooted browse("/browse"), top(""), sonos("/sonos"), unmounted(handler::undefined_root);
    handler plain;
    struct {
        handler* h;
        http_method method;
        const char* path;
        const char* request_line;
        bool match;
    } cases[] = {
        {&browse, http_method_get, "", "GET /browse HTTP/1.1", true},
        {&browse, http_method_get, "", "GET /browse/ HTTP/1.1", false},
        {&browse, http_method_get, "", "GET /browsex HTTP/1.1", false},
        {&browse, http_method_get, "/search", "GET /browse/search?q=a HTTP/1.1", true},
        {&top, http_method_get, "/download/*", "GET /download/x HTTP/1.1", true},
        {&top, http_method_get, "/download/*", "GET /download HTTP/1.1", false},
        {&sonos, http_method_any, "*", "GET /sonos HTTP/1.1", true},
        {&sonos, http_method_any, "*", "POST /sonos/x HTTP/1.1", true},
        {&sonos, http_method_any, "*", "DELETE /sonosx HTTP/1.1", true},
        {&sonos, http_method_any, "*", "GET /other HTTP/1.1", false},
        {&browse, http_method_any, "", "HEAD /browse HTTP/1.1", true},
        {&browse, http_method_get, "", "HEAD /browse HTTP/1.1", true},  // answered as GET
        {&browse, http_method_post, "", "HEAD /browse HTTP/1.1", false},
        {&browse, http_method_head, "", "GET /browse HTTP/1.1", false},
        {&browse, http_method_get, "", "POST /browse HTTP/1.1", false},
        {&unmounted, http_method_any, "*", "GET /_UNDEFINED_ROOT_ HTTP/1.1", false},
        {&plain, http_method_any, "*", "GET / HTTP/1.1", false},
    };
    for (const auto& c : cases) {
        handler_route route(
            c.method, c.path, [](http_request_context&) {}, c.h, route_access());
        EXPECT_EQ(route.matches(request(c.request_line)), c.match) << c.path << " / " << c.request_line;
    }
    // The trailing "*" is removed and the stored path keeps the slash, which is why "/download"
    // alone does not match.
    EXPECT_EQ(handler_route(http_method_get, "/download/*", nullptr, &top, route_access()).path, "/download/");
    EXPECT_EQ(handler_route(http_method_get, "/download/*", nullptr, &top, route_access()).kind, handler_route::prefix);
    EXPECT_EQ(handler_route(http_method_get, "*", nullptr, &top, route_access()).kind, handler_route::any);
    EXPECT_EQ(handler_route(http_method_get, "", nullptr, &top, route_access()).kind, handler_route::exact);
    EXPECT_FALSE(plain.has_root());
    EXPECT_TRUE(top.has_root());
}

TEST(HandlerRoutes, RelativePath) {
    rooted utils("/utils");
    // Gives what follows the route prefix under the root. The route path itself, with or without a
    // slash, or a path outside the route gives an empty string.
    EXPECT_EQ(utils.relative_path(request("GET /utils/folders/a/b HTTP/1.1"), "/folders/*"), "a/b");
    EXPECT_EQ(utils.relative_path(request("GET /utils/folders HTTP/1.1"), "/folders/*"), "");
    EXPECT_EQ(utils.relative_path(request("GET /utils/folders/ HTTP/1.1"), "/folders/*"), "");
    EXPECT_EQ(utils.relative_path(request("GET /utils/other HTTP/1.1"), "/folders/*"), "");
}

// form_params lowercases names ("Name" becomes "name") and percent-decodes values ("a%20b" becomes
// "a b"). parse_xml_param decodes the xml field before parsing, so the two UTF-8 bytes of é reach
// the text unchanged.
TEST(HandlerParams, FormAndXml) {
    handler h;
    {
        context_fixture f;
        f.req.body = "Name=a%20b&x=1";
        std::map<std::string, std::string> params;
        h.form_params(f.ctx, params);
        EXPECT_EQ(params["name"], "a b");
        EXPECT_EQ(params["x"], "1");
    }
    {
        context_fixture f;
        f.req.body = "xml=" + std::string("%3Croot%3E%3Ca%3E%C3%A9%3C%2Fa%3E%3C%2Froot%3E");
        auto doc = h.parse_xml_param(f.ctx);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->RootElement());
        EXPECT_STREQ(doc->RootElement()->FirstChildElement("a")->GetText(), "\xc3\xa9");
    }
    std::string deep = "xml=";
    // 100000 nested open tags, each 7 characters encoded, must be refused with 400. So must an
    // empty body, an empty or missing xml field, and an unclosed document.
    for (int i = 0; i < 100000; ++i) deep += "%3Ca%3E";
    for (const std::string& body :
         {std::string(), std::string("xml="), std::string("other=1"), std::string("xml=%3Croot%3E%3Ca%3E"), deep}) {
        context_fixture f;
        f.req.body = body;
        try {
            h.parse_xml_param(f.ctx);
            // Reached only if parse_xml_param returned instead of throwing. Any exception other
            // than http_exception also fails the test, through gtest.
            ADD_FAILURE() << body.substr(0, 30);
        } catch (const http_exception& e) {
            EXPECT_EQ(e.status(), 400) << body.substr(0, 30);
        }
    }
}

// resolve_under_root gives the real path of an existing regular file inside root, or an empty
// string otherwise. It refuses dot-dot, encoded or not; a symlink leading out; a folder; a missing
// file; an encoded NUL; and a leading slash.
TEST(HandlerPaths, ResolveUnderRootRefusesEscapes) {
    kr_test::temp_folder tmp;
    tmp.write_file("www/index.html", "x");
    tmp.write_file("www/sub/a+b c.txt", "x");
    tmp.write_file("secret.txt", "s");
    // The link lies inside www but points at a file outside it, so it checks that the resolved
    // target is tested, not just the name.
    ASSERT_EQ(::symlink(tmp.file("secret.txt").c_str(), tmp.file("www/link.txt").c_str()), 0);
    const std::string root = tmp.file("www");
    const std::string real_root = handler::resolve_under_root(root, "index.html");
    ASSERT_FALSE(real_root.empty());
    // Removing the 10 characters of "index.html" leaves the real root with its slash. %20 decodes
    // to a space while '+' stays as it is.
    EXPECT_EQ(handler::resolve_under_root(root, "sub/a+b%20c.txt"),
              real_root.substr(0, real_root.size() - 10) + "sub/a+b c.txt");
    for (const char* bad : {"../secret.txt", "sub/../../secret.txt", "%2e%2e/secret.txt", "link.txt", "sub",
                            "missing.html", "index.html%00.jpg", "/etc/passwd/../../secret.txt"}) {
        EXPECT_EQ(handler::resolve_under_root(root, bad), "") << bad;
    }
}
