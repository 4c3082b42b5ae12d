// Request proxying through a real web control server on 127.0.0.1 to a
// scripted upstream that records what it was sent.
#include "http/request_proxy.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "tests/http/route_server.h"
#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_responder.h"
#include "utils/str_utils.h"

namespace {

using kr_test::scripted_responder;

// Returns the request target, the text between the request line's first and last space: "GET
// /p?k=v HTTP/1.1" has spaces at 3 and 10, so substr(4, 6) gives "/p?k=v".
std::string path_of(const std::string& request) {
    const std::string line = scripted_responder::request_line(request);
    const std::size_t a = line.find(' ');
    return line.substr(a + 1, line.rfind(' ') - a - 1);
}

// The client's query is joined to a target that has one with '&', and added after '?' to one
// without. It is copied as sent, so "%20" stays encoded. A request with no '?' leaves the target
// alone, while a bare '?' still adds one.
TEST(ProxyTarget, AppendsTheRequestQuery) {
    EXPECT_EQ(proxy_target_with_query("http://up/p?k=v", "/x?a=1"), "http://up/p?k=v&a=1");
    EXPECT_EQ(proxy_target_with_query("http://up/p", "/x?a=1&b=%20"), "http://up/p?a=1&b=%20");
    EXPECT_EQ(proxy_target_with_query("http://up/p", "/x"), "http://up/p");
    EXPECT_EQ(proxy_target_with_query("http://up/p", "/x?"), "http://up/p?");
}

class RequestProxy : public ::testing::Test {
protected:
    // Every request the upstream gets is answered by answer_for, so the reply depends only on the
    // path the proxy asked for.
    RequestProxy() : upstream_([this](const std::string& r) { return scripted_responder::reply{answer_for(r)}; }) {}

    // Starts the server with one route per target function.
    void serve(std::vector<kr_test::route_server::route> routes) {
        server_ = std::make_unique<kr_test::route_server>(std::move(routes));
    }
    // Sends the raw request text to the route server; serve must have run first, since server_ is
    // null until then.
    kr_test::http_reply ask(const std::string& request) { return kr_test::http_exchange(server_->port(), request); }

    // A path starting with "/missing" gets a 404 with body "nope". Any other path gets a 200 that
    // mixes headers the relay must drop or replace (Date, Server, Connection, Keep-Alive, CORS)
    // with ones it keeps (X-Custom, Content-Type, Content-Length).
    std::string answer_for(const std::string& r) {
        const std::string p = path_of(r);
        if (p.rfind("/missing", 0) == 0) {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n\r\nnope";
        }
        return "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nServer: upstream/1.0\r\n"
               "Connection: keep-alive\r\nKeep-Alive: timeout=5\r\nAccess-Control-Allow-Origin: *\r\n"
               "access-control-max-age: 10\r\nX-Custom: 1\r\nContent-Type: application/json\r\n"
               "Content-Length: 11\r\n\r\n{\"ok\":true}";
    }

    scripted_responder upstream_;
    // Declared after upstream_, so it is destroyed first: the route server is stopped while the
    // upstream still answers.
    std::unique_ptr<kr_test::route_server> server_;
};

TEST_F(RequestProxy, RelaysTheAnswerUnderItsOwnHead) {
    const std::string up = upstream_.url("");
    serve({{http_method_get, "/relay",
            [&](http_request_context& ctx) {
                proxy_options o;
                o.append_query = true;
                // With append_query, the client's "?a=1" is joined to the target's "?k=v".
                proxy_request(ctx, up + "/p?k=v", o);
            }},
           {http_method_get, "/missing", [&](http_request_context& ctx) { proxy_request(ctx, up + "/missing", {}); }}});

    const kr_test::http_reply r = ask(kr_test::get_request("/relay?a=1"));
    EXPECT_EQ(path_of(upstream_.requests().back()), "/p?k=v&a=1");
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.body, "{\"ok\":true}");
    EXPECT_EQ(r.header("x-custom"), "1");
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("Content-Length"), "11");
    // Upstream CORS, Keep-Alive and Server headers do not reach the client.
    EXPECT_FALSE(r.has_header("access-control-allow-origin"));
    EXPECT_FALSE(r.has_header("access-control-max-age"));
    EXPECT_FALSE(r.has_header("keep-alive"));
    EXPECT_FALSE(r.has_header("server"));
    // Counting names without regard to case shows that Date, Connection and Content-Length each
    // appear once. The server's own values replace the upstream's rather than sitting beside them.
    int dates = 0, connections = 0, lengths = 0;
    for (const auto& h : r.headers) {
        const std::string n = str_utils::to_lower(h.first);
        dates += n == "date";
        connections += n == "connection";
        lengths += n == "content-length";
    }
    EXPECT_EQ(dates, 1);
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(lengths, 1);
    EXPECT_EQ(r.header("Connection"), "close");
    // The Date is the server's own, not the upstream's fixed one.
    EXPECT_NE(r.header("Date"), "Mon, 01 Jan 2024 00:00:00 GMT");

    // The target's error status is not passed on; its body is.
    const kr_test::http_reply missing = ask(kr_test::get_request("/missing"));
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.body, "nope");
}

TEST_F(RequestProxy, OnlyHarmlessRequestHeadersAreCopied) {
    const std::string up = upstream_.url("/h");
    // http_method_any lets the client's PUT reach the handler.
    serve({{http_method_any, "/copy", [&](http_request_context& ctx) {
                proxy_options o;
                o.copy_headers = true;
                o.extra_headers = {{"X-Extra", "e"}};
                proxy_request(ctx, up, o);
            }}});
    const std::string body = "field=value";
    // The request carries credentials, cache validators, a range, an encoding and an unknown
    // header, all of which must stay behind.
    const std::string request =
        "PUT /copy HTTP/1.1\r\nHost: localhost:8080\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
        "Cookie: session=1\r\nAccept: application/json\r\nAccept-Language: fr\r\nUser-Agent: Browser/1\r\n"
        "Accept-Encoding: gzip\r\nRange: bytes=0-9\r\nIf-None-Match: \"e\"\r\nIf-Modified-Since: "
        "Mon, 01 Jan 2024 00:00:00 GMT\r\nX-Other: o\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const kr_test::http_reply r = ask(request);
    EXPECT_EQ(r.status, 200);
    ASSERT_FALSE(upstream_.requests().empty());
    const std::string sent = upstream_.requests().back();
    // Without body a forwarded request is a GET, whatever the client's method,
    // and carries no framing of the client's body.
    EXPECT_EQ(scripted_responder::request_line(sent), "GET /h HTTP/1.1");
    EXPECT_EQ(scripted_responder::header_value(sent, "Content-Length"), "");
    EXPECT_EQ(scripted_responder::body_of(sent), "");
    // Host is replaced by the upstream's own address, and only one is sent.
    EXPECT_EQ(scripted_responder::header_count(sent, "Host"), 1);
    EXPECT_EQ(scripted_responder::header_value(sent, "Host"), "127.0.0.1:" + std::to_string(upstream_.port()));
    EXPECT_EQ(scripted_responder::header_value(sent, "Accept"), "application/json");
    EXPECT_EQ(scripted_responder::header_value(sent, "Accept-Language"), "fr");
    EXPECT_EQ(scripted_responder::header_value(sent, "User-Agent"), "Browser/1");
    // extra_headers are added beside the copied ones.
    EXPECT_EQ(scripted_responder::header_value(sent, "X-Extra"), "e");
    for (const char* never :
         {"Authorization", "Cookie", "Range", "If-None-Match", "If-Modified-Since", "Accept-Encoding", "X-Other"}) {
        EXPECT_EQ(scripted_responder::header_count(sent, never), 0) << never;
    }
}

TEST_F(RequestProxy, ABodyIsPostedWithItsCharset) {
    const std::string up = upstream_.url("/post");
    serve({{http_method_post, "/forward",
            [&](http_request_context& ctx) {
                proxy_options o;
                // Forwards the client's body unchanged; body_kind is left at its default.
                o.body = ctx.request().body;
                proxy_request(ctx, up, o);
            }},
           {http_method_post, "/json", [&](http_request_context& ctx) {
                proxy_options o;
                o.body = "[1]";
                // body_kind 1 changes only the charset. The Content-Type stays form-urlencoded
                // even for a JSON text.
                o.body_kind = 1;
                proxy_request(ctx, up, o);
            }}});
    const std::string body = "a=1&b=2";
    kr_test::http_reply r = ask("POST /forward HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n\r\n" + body);
    EXPECT_EQ(r.status, 200);
    std::string sent = upstream_.requests().back();
    EXPECT_EQ(scripted_responder::request_line(sent), "POST /post HTTP/1.1");
    EXPECT_EQ(scripted_responder::header_value(sent, "Content-Type"),
              "application/x-www-form-urlencoded;charset=iso-8859-1");
    EXPECT_EQ(scripted_responder::body_of(sent), body);

    // The client sends no body; what reaches the upstream is the "[1]" set in the options.
    r = ask("POST /json HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    sent = upstream_.requests().back();
    EXPECT_EQ(scripted_responder::header_value(sent, "Content-Type"),
              "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_EQ(scripted_responder::body_of(sent), "[1]");
}

TEST_F(RequestProxy, AnUnreachableTargetIsNotFound) {
    // A port from free_port, with nothing answering on it, so the connection fails.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(kr_test::free_port()) + "/x";
    serve(
        {{http_method_get, "/down", [&](http_request_context& ctx) { proxy_request(ctx, nowhere, {}); }},
         {http_method_get, "/file", [&](http_request_context& ctx) { proxy_request(ctx, "file:///etc/passwd", {}); }}});
    for (const char* path : {"/down", "/file"}) {
        const kr_test::http_reply r = ask(kr_test::get_request(path));
        EXPECT_EQ(r.status, 404) << path;
        // The body is the server's own error text, not anything from the target.
        EXPECT_EQ(r.body, "Error 404 - Not Found") << path;
    }
}

}  // namespace
