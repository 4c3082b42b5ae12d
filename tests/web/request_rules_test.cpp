// The rules the HTTP core applies to every request of the web control server
// before a route runs, over real connections: the Host must be one and name
// this server (or come with the password of the route, asked whatever
// would waive it), a state-changing request must prove that no page of another site
// sent it, and the rights each route declares. Also: documents nested too
// deep are refused, and the server lives on.
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_policy.h"
#include "http/http_utils.h"
#include "tests/support/log_file.h"
#include "tests/support/route_walk.h"
#include "tests/web/web_fixture.h"
#include "web/access_tokens.h"

namespace {

class RequestRules : public kr_test::web_server_test {
protected:
    void protect_everything() {
        change([](config_values& v) {
            v.security.config_protected = true;
            v.security.config_username = "root";
            v.security.config_password = md5_hex("admin pw");
            v.security.browsing_protected = browsing_protected_always;
            v.security.browsing_username = "anna";
            v.security.browsing_password = md5_hex("s3cret");
            // The external address is asked of nobody.
            v.network.external_ip_host = "127.0.0.1";
            v.network.external_ip_port = 1;
        });
    }
    kr_test::http_reply send(const std::string& method, const std::string& target, const std::string& headers,
                             const std::string& body = std::string()) {
        std::string text = method + " " + target + " HTTP/1.1\r\n" + headers;
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return kr_test::http_exchange(port, text + "\r\n" + body);
    }
    std::string own_host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
    std::string foreign_host() const { return "Host: rebound.example:" + std::to_string(port) + "\r\n"; }
    // The right password of the route's area.
    static std::string right_password(const route_access& access) {
        return access.right == route_right::administrator ? basic("root", "admin pw") : basic("anna", "s3cret");
    }
};

// What Chromium sends to a server on a LAN address: no Fetch Metadata.
const std::string browser = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0\r\n";

// The body of the answer as a client reads it (Content-Length long).
std::string answer_body(const kr_test::http_reply& r) {
    const std::string length = r.header("Content-Length");
    return length.empty() ? r.body : r.body.substr(0, std::stoul(length));
}

bool needs_password(const route_access& access) {
    return access.password && (access.right == route_right::browsing || access.right == route_right::player ||
                               access.right == route_right::administrator);
}

// The nesting of a document `depth` levels deep.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace

TEST_F(RequestRules, EveryRouteAnswersAsItDeclares) {
    protect_everything();
    const std::string object = std::to_string(lib.rows["SOS"]);
    const std::string token = context->tokens.issue(object, pt::ipaddress(127, 0, 0, 1));
    const std::vector<handler_route>& routes = server->routes();
    ASSERT_GT(routes.size(), 50u);
    for (const handler_route& route : routes) {
        auto [method, target] = kr_test::route_request(route);
        target += "?id=" + object;
        const route_access& access = route.access;
        SCOPED_TRACE(method + " " + target + " (" + route_right_name(access.right) +
                     (access.changes_state ? ", changes state)" : ")"));
        // A name that is not this server's, while every password is set:
        // the challenge of the route's area, whatever the route or the
        // client's address would waive; a wrong password is no better. The
        // pages and the language file are the same for everybody: they
        // load, and the page asks for the password it needs.
        const kr_test::http_reply foreign = send(method, target, foreign_host());
        if (access.right == route_right::open) {
            EXPECT_NE(foreign.status, 401);
            EXPECT_NE(foreign.status, 421);
        } else {
            EXPECT_EQ(foreign.status, 401);
            EXPECT_FALSE(foreign.header("WWW-Authenticate").empty());
            EXPECT_EQ(send(method, target, foreign_host() + basic("anna", "wrong")).status, 401);
        }
        if (access.right == route_right::administrator) {
            EXPECT_EQ(foreign.header("WWW-Authenticate"), "Basic realm=\"Korvelandine administration\"");
        } else if (access.right == route_right::browsing || access.right == route_right::player) {
            EXPECT_EQ(foreign.header("WWW-Authenticate"), "Basic realm=\"Korvelandine\"");
        }
        // A Host that readers may take differently: 400.
        for (const std::string& host : {own_host() + foreign_host(), foreign_host() + own_host(),
                                        std::string("Host:\r\n"), "Host : rebound.example\r\n" + own_host()}) {
            EXPECT_EQ(send(method, target, host).status, 400) << host;
        }

        // No credentials while every password is set.
        const int plain = send(method, target, own_host()).status;
        if (needs_password(access)) {
            EXPECT_EQ(plain, 401);
        } else {
            EXPECT_NE(plain, 401);
            EXPECT_NE(plain, 403);
        }
        // From a page of another site: refused when the route changes
        // anything, else the same answer.
        const int cross = send(method, target, own_host() + "Sec-Fetch-Site: cross-site\r\n").status;
        EXPECT_EQ(cross, access.changes_state ? 403 : plain);
        // A browser's request without proof of its page (on a LAN address
        // browsers send no Fetch Metadata, and a page can hide Origin and
        // Referer) changes nothing; the pages' own header is the proof.
        const kr_test::http_reply unproven = send(method, target, own_host() + browser);
        EXPECT_EQ(unproven.status,
                  access.changes_state && method != "PUT" && method != "PATCH" && method != "DELETE" ? 403 : plain);
        if (unproven.status == 403) {
            EXPECT_NE(unproven.body.find("X-Requested-With"), std::string::npos);
        }
        EXPECT_EQ(send(method, target, own_host() + browser + "X-Requested-With: XMLHttpRequest\r\n").status, plain);

        // A token of the object reads it where the route takes tokens, and
        // never stands in for anything else.
        const int with_token = send(method, target + "&token=" + token, own_host()).status;
        const bool token_reads = access.token && (method == "GET" || method == "HEAD");
        if (needs_password(access) && !token_reads) {
            EXPECT_EQ(with_token, 401);
        } else {
            EXPECT_NE(with_token, 401);
        }
    }
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(crawlers.started, 0);
}

TEST_F(RequestRules, AnotherNameOpensOnlyWithThePasswordOfTheRoute) {
    // As installed, no password is set: under a name that is not the
    // server's own nothing is reached, credentials or not, and the answer
    // says how to reach it.
    for (const handler_route& route : server->routes()) {
        auto [method, target] = kr_test::route_request(route);
        SCOPED_TRACE(method + " " + target);
        const kr_test::http_reply r = send(method, target, foreign_host());
        EXPECT_EQ(r.status, 421);
        EXPECT_EQ(answer_body(r),
                  "Error 421 - Misdirected Request: reach this server by its address or its own name, "
                  "or with a password set.");
        EXPECT_EQ(send(method, target, foreign_host() + basic("anna", "s3cret")).status, 421);
    }

    protect_everything();
    // Under a name that is not the server's own (a dynamic DNS name, a
    // reverse proxy keeping the public name), every route that reads, each
    // with its area's right password; the pages and the language file with
    // either password.
    for (const handler_route& route : server->routes()) {
        const route_access& access = route.access;
        auto [method, target] = kr_test::route_request(route);
        // Changes below, one by one; the long poll waits for a change.
        if (access.changes_state || target == "/player/subscribe") continue;
        SCOPED_TRACE(method + " " + target);
        const int status = send(method, target, foreign_host() + right_password(access)).status;
        EXPECT_NE(status, 421);
        EXPECT_NE(status, 401);
        if (access.right == route_right::open || access.right == route_right::address) {
            EXPECT_NE(send(method, target, foreign_host() + basic("root", "admin pw")).status, 401);
        }
    }
    // A change, as an app or a script sends it; a browser's needs the
    // proof of its page as under the server's own name.
    EXPECT_EQ(send("GET", "/control/scan", foreign_host() + basic("root", "admin pw")).status, 200);
    EXPECT_EQ(crawlers.started, 1);
    EXPECT_EQ(send("GET", "/control/scan", foreign_host() + basic("root", "admin pw") + browser).status, 403);
    EXPECT_EQ(crawlers.started, 1);
    // The browsing password opens no administration.
    EXPECT_EQ(send("GET", "/control/config", foreign_host() + basic("anna", "s3cret")).status, 401);

    // What the client's address would waive is asked under another name;
    // a right without a password opens nothing there.
    change([](config_values& v) {
        v.security.config_protected = false;
        v.security.browsing_protected = browsing_protected_outside;
        v.security.browsing_allowed_ips = {"*"};
    });
    const std::string object = std::to_string(lib.rows["SOS"]);
    const std::string token = context->tokens.issue(object, pt::ipaddress(127, 0, 0, 1));
    const struct {
        std::string target, headers;
        int status;
    } cases[] = {
        {"/control/config", basic("root", "admin pw"), 421},
        {"/control/config", "", 421},
        {"/browse?id=0", "", 401},
        {"/browse?id=0", basic("anna", "s3cret"), 200},
        {"/browse?id=0", from("203.0.113.7") + basic("anna", "s3cret"), 200},
        {"/browse?id=0", from("203.0.113.7") + basic("anna", "wrong"), 401},
        // A token was issued to a request that passed these rules: it
        // opens its one object from its one address under this name too.
        {"/item?id=" + object + "&token=" + token, "", 200},
        {"/download/x.mp3?id=" + object + "&token=" + token, "", 200},
        {"/item?id=" + object + "&token=" + token, from("203.0.113.7"), 401},
        {"/item?id=0&token=" + token, "", 401},
        {"/item?id=" + object + "&token=" + std::string(36, '0'), "", 401},
        {"/browse?id=0&token=" + token, "", 401},
        // The pages and their labels: the same for everybody.
        {"/", "", 200},
        {"/control/locale?id=en_US", "", 200},
        {"/", basic("anna", "s3cret"), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers);
        EXPECT_EQ(send("GET", c.target, foreign_host() + c.headers).status, c.status);
    }
    change([](config_values& v) { v.security.browsing_protected = browsing_protected_never; });
    EXPECT_EQ(send("GET", "/browse?id=0", foreign_host() + basic("anna", "s3cret")).status, 421);
    EXPECT_EQ(send("GET", "/", foreign_host() + basic("anna", "s3cret")).status, 421);
    EXPECT_TRUE(host.calls().empty());
}

// HEAD is GET without the body: the same status and headers (Content-Length
// of the GET's body), under the same rights, and not one byte after them.
TEST_F(RequestRules, HeadIsAnsweredAsGetWithoutTheBody) {
    protect_everything();
    const std::string object = std::to_string(lib.rows["SOS"]);
    const std::string token = context->tokens.issue(object, pt::ipaddress(127, 0, 0, 1));
    const auto same_answer = [](const kr_test::http_reply& get, const kr_test::http_reply& head) {
        EXPECT_EQ(head.status_line, get.status_line);
        EXPECT_EQ(head.body, "") << "HEAD answered with a body";
        EXPECT_EQ(head.header_names(), get.header_names());
        for (const auto& h : get.headers) {
            if (h.first != "Date" && h.first != "Expires") {
                EXPECT_EQ(head.header(h.first), h.second) << h.first;
            }
        }
        if (get.has_header("Content-Length")) {
            EXPECT_EQ(get.header("Content-Length"), std::to_string(get.body.size()));
        }
    };
    int compared = 0;
    for (const handler_route& route : server->routes()) {
        if (route.method != http_method_get || route.access.changes_state) continue;
        auto [method, target] = kr_test::route_request(route);
        if (target == "/player/subscribe" || target == "/utils/randpic") continue;  // a long poll; chance
        target += "?id=" + object;
        SCOPED_TRACE(target);
        for (const std::string& headers : {own_host() + right_password(route.access), own_host(), foreign_host()}) {
            same_answer(send("GET", target, headers), send("HEAD", target, headers));
        }
        ++compared;
    }
    EXPECT_GT(compared, 30);

    // What players and browsers ask with HEAD before they fetch.
    const std::string download = "/download/sos.mp3?id=" + object + "&token=" + token;
    const struct {
        std::string target, headers;
        int status;
    } cases[] = {
        {"/browse?id=0", own_host() + basic("anna", "s3cret"), 200},
        {"/browse?id=0", foreign_host() + basic("anna", "s3cret"), 200},
        {"/browse?id=0", foreign_host(), 401},
        {"/browse?id=0", own_host() + "X-Real-IP: 203.0.113.9\r\n", 403},  // an address refused
        {download, own_host(), 200},
        {download, foreign_host(), 200},
        {download, own_host() + "Range: bytes=100-199\r\n", 206},
        {download, own_host() + "Range: bytes=5000-\r\n", 416},
        {download + "&download=1", own_host(), 200},
        {"/index.html", own_host(), 200},
        {"/", foreign_host(), 200},
        {"/no/such/file", own_host(), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers);
        const kr_test::http_reply get = send("GET", c.target, c.headers);
        const kr_test::http_reply head = send("HEAD", c.target, c.headers);
        EXPECT_EQ(head.status, c.status);
        same_answer(get, head);
    }
    EXPECT_EQ(send("HEAD", download, own_host() + "Range: bytes=100-199\r\n").header("Content-Length"), "100");
    EXPECT_EQ(send("HEAD", "/index.html", own_host()).header("Content-Length"), "17");
    EXPECT_TRUE(host.calls().empty());
}

// HEAD on an address whose routes all change state (PUT, POST or DELETE
// only) is no unknown address: 405 with the methods it takes, nothing run,
// nothing logged as unmatched.
TEST_F(RequestRules, HeadOnAnAddressThatOnlyChangesStateNamesItsMethods) {
    kr_test::log_file log(log_verbose);
    protect_everything();
    int refused = 0;
    for (const handler_route& route : server->routes()) {
        if (route.method == http_method_get || route.method == http_method_any) continue;
        bool readable = false;
        for (const handler_route& other : server->routes()) {
            readable =
                readable || (other.owner == route.owner && other.kind == route.kind && other.path == route.path &&
                             (other.method == http_method_get || other.method == http_method_any));
        }
        if (readable) continue;
        const std::string target = kr_test::route_request(route).second;
        SCOPED_TRACE(target);
        const kr_test::http_reply r = send("HEAD", target, own_host() + right_password(route.access));
        EXPECT_EQ(r.status, 405);
        EXPECT_EQ(r.body, "");
        const std::string allow = r.header("Allow");
        EXPECT_NE(allow.find(http_method_text(route.method)), std::string::npos) << allow;
        EXPECT_EQ(allow.find("HEAD"), std::string::npos) << allow;
        EXPECT_EQ(allow.find("GET"), std::string::npos) << allow;
        if (needs_password(route.access)) {
            EXPECT_EQ(send("HEAD", target, own_host()).status, 401);
        }
        ++refused;
    }
    EXPECT_GE(refused, 5);
    EXPECT_EQ(send("HEAD", "/control/share", own_host() + basic("root", "admin pw")).header("Allow"), "PUT, DELETE");
    EXPECT_EQ(send("HEAD", "/control/tree/music", own_host() + basic("root", "admin pw")).header("Allow"), "PUT");
    EXPECT_EQ(send("HEAD", "/control/no-such-thing", own_host() + basic("root", "admin pw")).status, 404);
    EXPECT_EQ(log.count("No matching handler"), 1) << log.text();
    EXPECT_TRUE(host.calls().empty());
}

// HEAD only reads (a link checker given the password follows every link
// with it): a route that changes anything is never run for it, whoever
// asks; the answer is 405 with the methods the address takes. Reading
// routes answer HEAD as before (HeadIsAnsweredAsGetWithoutTheBody).
TEST_F(RequestRules, HeadRunsNothingThatChangesState) {
    kr_test::log_file log(log_verbose);
    protect_everything();
    const std::string object = std::to_string(lib.rows["SOS"]);
    int refused = 0;
    for (const handler_route& route : server->routes()) {
        if (!route.access.changes_state || (route.method != http_method_get && route.method != http_method_any)) {
            continue;
        }
        auto [method, target] = kr_test::route_request(route);
        target += "?id=" + object + "&url=http://127.0.0.1:1/x";
        SCOPED_TRACE(target);
        for (const std::string& headers :
             {own_host() + right_password(route.access), own_host() + right_password(route.access) + browser,
              own_host() + right_password(route.access) + "X-Requested-With: XMLHttpRequest\r\n"}) {
            const kr_test::http_reply r = send("HEAD", target, headers);
            EXPECT_EQ(r.status, 405);
            EXPECT_EQ(r.body, "");
            const std::string allow = r.header("Allow");
            EXPECT_NE(allow.find(route.method == http_method_get ? "GET" : "POST"), std::string::npos) << allow;
            EXPECT_EQ(allow.find("HEAD"), std::string::npos) << allow;
        }
        // Without the password: the challenge, as for every method.
        if (needs_password(route.access)) {
            EXPECT_EQ(send("HEAD", target, own_host()).status, 401);
        }
        ++refused;
    }
    EXPECT_GE(refused, 25);
    EXPECT_EQ(send("HEAD", "/control/scan", own_host() + basic("root", "admin pw")).header("Allow"), "GET");
    EXPECT_EQ(send("HEAD", "/player/play", own_host() + basic("anna", "s3cret")).header("Allow"), "GET, POST");
    EXPECT_EQ(send("HEAD", "/control/config", own_host() + basic("root", "admin pw")).status, 200);

    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(crawlers.started, 0);
    EXPECT_FALSE(server->player().get_running());
    EXPECT_FALSE(log.contains("command received")) << log.text();
    // The same requests with GET do run (the table above reached them).
    EXPECT_EQ(send("GET", "/control/scan", own_host() + basic("root", "admin pw")).status, 200);
    EXPECT_EQ(crawlers.started, 1);
}

// No answer of the server may be shown in a frame of another site's page
// (where a click on a decoy would press one of its buttons): every route,
// its refusals, the files and their 304, the worker's own answers.
TEST_F(RequestRules, NoAnswerMayBeFramedByAnotherSite) {
    protect_everything();
    const auto framing_refused = [](const kr_test::http_reply& r) {
        int policies = 0;
        for (const auto& h : r.headers) {
            if (h.first == "Content-Security-Policy" && h.second == "frame-ancestors 'self'") ++policies;
        }
        return policies == 1 && r.header("X-Frame-Options") == "SAMEORIGIN";
    };
    const std::string object = std::to_string(lib.rows["SOS"]);
    std::set<int> statuses;
    for (const handler_route& route : server->routes()) {
        auto [method, target] = kr_test::route_request(route);
        target += "?id=" + object;
        std::vector<std::string> ways = {own_host(), foreign_host(), own_host() + "Sec-Fetch-Site: cross-site\r\n"};
        // Carried out (the long poll would wait for a change).
        if (!route.access.changes_state && target.rfind("/player/subscribe", 0) != 0) {
            ways.push_back(own_host() + right_password(route.access));
        }
        for (const std::string& headers : ways) {
            SCOPED_TRACE(method + " " + target + " " + headers);
            const kr_test::http_reply r = send(method, target, headers);
            ASSERT_TRUE(r.connected);
            statuses.insert(r.status);
            EXPECT_TRUE(framing_refused(r)) << r.raw.substr(0, r.raw.find("\r\n\r\n"));
        }
    }
    // The ways a person meets: the pages, the refusals, the errors.
    const std::set<int> met = {200, 401, 403};
    EXPECT_TRUE(std::includes(statuses.begin(), statuses.end(), met.begin(), met.end()));
    struct stat st {};
    ASSERT_EQ(::stat((web_folder + "index.html").c_str(), &st), 0);
    const std::string since = "If-Modified-Since: " + format_http_date(st.st_mtime + 60) + "\r\n";
    for (const auto& [request, status] : std::vector<std::pair<std::string, int>>{
             {"GET /index.html HTTP/1.1\r\n" + own_host() + since + "\r\n", 304},
             {"GET /no/such/page HTTP/1.1\r\n" + own_host() + "\r\n", 404},
             {"GET /control/status HTTP/1.1\r\n" + own_host() + "Bad line\r\n\r\n", 400},
         }) {
        SCOPED_TRACE(request);
        const kr_test::http_reply r = kr_test::http_exchange(port, request);
        EXPECT_EQ(r.status, status);
        EXPECT_TRUE(framing_refused(r)) << r.raw;
    }
}

TEST_F(RequestRules, AnotherNameForTheServerChangesNothing) {
    // A page of another site whose name now resolves to this server.
    const std::string before = configuration::get()->general.friendly_name;
    const std::string document =
        "xml=" + url_encode("<configuration><general><friendly_name>owned</friendly_name></general></configuration>");
    const kr_test::http_reply r = send("PATCH", "/control/config",
                                       "Host: rebound.example\r\nOrigin: http://rebound.example\r\n"
                                       "Content-Type: application/x-www-form-urlencoded\r\n",
                                       document);
    EXPECT_EQ(r.status, 421);
    EXPECT_EQ(r.status_line, "HTTP/1.1 421 Misdirected Request");
    EXPECT_EQ(configuration::get()->general.friendly_name, before);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(crawlers.started, 0);

    // Its own names still work, also without any Host (HTTP/1.0).
    change([](config_values& v) { v.network.forced_local_ip = "nas.home.example"; });
    for (const std::string& host : {std::string("Host: localhost\r\n"), std::string("Host: [::1]:8000\r\n"),
                                    std::string("Host: NAS.home.example:80\r\n"), std::string()}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(kr_test::http_exchange(port, "GET /control/status HTTP/1.0\r\n" + host + "\r\n").status, 200);
    }
}

TEST_F(RequestRules, DocumentsNestedTooDeepAre400AndTheServerLivesOn) {
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string deep_json = nested("{\"a\":", "}", 1000);
    const std::string deep_xml = nested("<a>", "</a>", 1000);
    const struct {
        const char* method;
        const char* target;
        std::string body;
    } cases[] = {
        {"POST", "/player/status/push", "status=" + url_encode(deep_json)},
        {"POST", "/player/status/push", "status=" + url_encode(nested("[", "]", 100000))},
        {"POST", "/player/play?index=0", "xml=" + url_encode(deep_xml)},
        {"PATCH", "/control/config", "xml=" + url_encode("<configuration>" + deep_xml + "</configuration>")},
        {"PUT", "/control/share", "xml=" + url_encode(deep_xml)},
        {"PUT", "/control/tree/music", "xml=" + url_encode(deep_xml)},
        {"PUT", "/playlist?title=deep", "xml=" + url_encode(deep_xml)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(send(c.method, c.target, own_host() + form, c.body).status, 400);
        EXPECT_EQ(get("/control/status").status, 200);
    }
    // Nesting as deep as a real status is read.
    EXPECT_EQ(
        send("POST", "/player/status/push", own_host() + form, "status=" + url_encode(nested("[", "]", 60))).status,
        200);
}
