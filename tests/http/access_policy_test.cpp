// The request checks of the HTTP core that need no server: which Host
// values name this server, and what a request shows about the page that
// sent it.
#include <string>

#include <gtest/gtest.h>

#include "http/access_policy.h"
#include "http/http_request.h"

namespace {

// Builds a request from a request line and a CRLF-separated header block, giving each line to
// parse_header_line without its CRLF. A block with no final CRLF still yields its last line,
// because end falls back to the block's size. An empty block adds no headers.
http_request request_with(const std::string& line, const std::string& headers) {
    http_request r;
    r.parse_request_line(line);
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find("\r\n", at);
        if (end == std::string::npos) end = headers.size();
        r.parse_header_line(headers.substr(at, end - at));
        // Skips the two CRLF bytes. When end was the block's size, this takes at past the end,
        // which stops the loop.
        at = end + 2;
    }
    return r;
}

}  // namespace

// Each case is checked against the names that count as this server: the host name with any case, a
// trailing dot, or a .local, .lan or .home.arpa suffix; the configured names; localhost; and IP
// literals, with or without a port. A name that only contains one of these as a label is refused,
// and so are a broken bracket, a bad port and a bare extra colon.
TEST(AccessPolicy, HostNamesOfThisServer) {
    // The cases match this name without regard to case, as in "mediabox" and "LOCALHOST:80".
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
    // SCOPED_TRACE adds the host to any failure message, so a failing row can be found in the
    // table.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_names_this_server(c.host, configured), c.ours);
    }
    // EXPECT_EQ does not stop the test on failure, so this always runs. Later tests in the process
    // then do not match the MediaBox names.
    set_host_name_for_testing("");
}

// The table sets out the rules. A browser User-Agent with no evidence gives unproven. Same-origin
// or none Fetch Metadata, an Origin or Referer naming host in any case, X-Requested-With,
// SOAPAction, and methods other than GET, HEAD and POST give proven. So does a request with no
// browser User-Agent. Any sign of another page wins over all of these: cross-site or same-site
// metadata, a foreign or null Origin, or a Referer on another port.
TEST(AccessPolicy, WhatARequestShowsAboutItsPage) {
    const std::string host = "box:8000";
    // Ends in CRLF, so an added header becomes a line of its own in request_with.
    const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0\r\n";
    using site = request_site;
    const struct {
        const char* line;
        std::string headers;
        site shows;
    } cases[] = {
        // A browser's request on a LAN address: no Fetch Metadata, and a
        // page can leave out Origin and Referer.
        {"GET /x HTTP/1.1", browser, site::unproven},
        {"POST /x HTTP/1.1", browser + "Content-Type: text/plain", site::unproven},
        {"HEAD /x HTTP/1.1", browser, site::unproven},
        {"GET /x HTTP/1.1", browser + "Sec-Fetch-Site:", site::unproven},
        // Proof that this server's own page or the person sent it.
        {"GET /x HTTP/1.1", browser + "Sec-Fetch-Site: same-origin", site::proven},
        {"GET /x HTTP/1.1", browser + "Sec-Fetch-Site: none", site::proven},
        {"GET /x HTTP/1.1", browser + "Origin: http://box:8000", site::proven},
        {"GET /x HTTP/1.1", browser + "Origin: http://BOX:8000", site::proven},
        {"GET /x HTTP/1.1", browser + "Referer: http://box:8000/index.html", site::proven},
        {"GET /x HTTP/1.1", browser + "X-Requested-With: XMLHttpRequest", site::proven},
        {"POST /x HTTP/1.1", browser + "SOAPAction: \"urn:schemas-upnp-org:service:AVTransport:1#Play\"", site::proven},
        {"PUT /x HTTP/1.1", browser, site::proven},
        {"DELETE /x HTTP/1.1", browser, site::proven},
        {"PATCH /x HTTP/1.1", browser, site::proven},
        {"SUBSCRIBE /x HTTP/1.1", browser, site::proven},
        {"UNSUBSCRIBE /x HTTP/1.1", browser, site::proven},
        // Programs, players and renderers: no browser, no page.
        {"GET /x HTTP/1.1", "", site::proven},
        {"GET /x HTTP/1.1", "User-Agent: curl/7.88.1", site::proven},
        {"GET /x HTTP/1.1", "User-Agent: VLC/3.0.18 LibVLC/3.0.18", site::proven},
        // Another site's page, whatever else it carries.
        {"GET /x HTTP/1.1", "Sec-Fetch-Site: cross-site", site::other_site},
        {"GET /x HTTP/1.1", "Sec-Fetch-Site: same-site", site::other_site},
        {"GET /x HTTP/1.1", "Sec-Fetch-Site: Cross-Site\r\nX-Requested-With: x", site::other_site},
        {"PUT /x HTTP/1.1", "Origin: http://other:8000", site::other_site},
        {"GET /x HTTP/1.1", "Origin: null\r\nX-Requested-With: x", site::other_site},
        {"GET /x HTTP/1.1", "Referer: http://box:8001/", site::other_site},
        {"GET /x HTTP/1.1", "Sec-Fetch-Site: same-origin\r\nOrigin: http://other", site::other_site},
        {"GET /x HTTP/1.1", "User-Agent: curl/7.88.1\r\nOrigin: http://other:8000", site::other_site},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.headers);
        // Builds a fresh request for each row, so no row can affect the next.
        EXPECT_EQ(site_of_request(request_with(c.line, c.headers), host), c.shows);
    }
}
