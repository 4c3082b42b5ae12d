// The request checks of the HTTP core that need no server: which Host
// values name this server, and which requests come from a page of another
// site.
#include <string>

#include <gtest/gtest.h>

#include "http/access_policy.h"
#include "http/http_request.h"

namespace {

http_request request_with(const std::string& headers) {
    http_request r;
    r.parse_request_line("GET /x HTTP/1.1");
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string::npos) end = headers.size();
        r.parse_header_line(headers.substr(at, end - at));
        at = end + 2;
    }
    return r;
}

}  // namespace

TEST(AccessPolicy, HostNamesOfThisServer) {
    set_host_name_for_testing("MediaBox");
    const std::vector<std::string> configured = {"nas.home.example", "10.9.8.7"};
    const struct {
        const char* host;
        bool ours;
    } cases[] = {
        {"", true},  // HTTP/1.0 sends none
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"192.168.1.5:80", true},
        {"203.0.113.9:9000", true},  // the router's public address
        {"[::1]:9000", true},
        {"[fe80::1]", true},
        {"localhost", true},
        {"LOCALHOST:80", true},
        {"mediabox", true},
        {"MediaBox.local", true},
        {"mediabox.lan:8000", true},
        {"mediabox.home.arpa", true},
        {"mediabox.", true},
        {"nas.home.example:8080", true},
        {"rebound.example", false},
        {"rebound.example:8080", false},
        {"mediabox.rebound.example", false},
        {"localhost.rebound.example", false},
        {"127.0.0.1.nip.io", false},
        {"nas.home.example.rebound.example", false},
        {"[::1", false},
        {"[box]:80", false},
        {"127.0.0.1:80x", false},
        {"a:b:c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_names_this_server(c.host, configured), c.ours);
    }
    set_host_name_for_testing("");
}

TEST(AccessPolicy, RequestsFromPagesOfOtherSites) {
    const std::string host = "box:8000";
    const struct {
        const char* headers;
        bool cross;
    } cases[] = {
        {"", false},
        {"Sec-Fetch-Site: same-origin", false},
        {"Sec-Fetch-Site: none", false},
        {"Sec-Fetch-Site: cross-site", true},
        {"Sec-Fetch-Site: same-site", true},
        {"Sec-Fetch-Site: Cross-Site", true},
        {"Origin: http://box:8000", false},
        {"Origin: http://other:8000", true},
        {"Referer: http://box:8000/index.html", false},
        {"Referer: http://box:8001/", true},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://other", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(is_cross_site_request(request_with(c.headers), host), c.cross);
    }
}
