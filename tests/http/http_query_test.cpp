// The outbound HTTP client against local peers on 127.0.0.1: a scripted
// responder that sends exact bytes, a silent server for time-outs, and a
// TLS server with a self-signed certificate for the certificate check.
#include "http/http_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "http/access_control.h"
#include "http/outbound_target.h"
#include "platform/process.h"
#include "runtime/exception.h"
#include "runtime/ipstream.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_responder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using kr_test::scripted_responder;
using reply = scripted_responder::reply;

// "HTTP/1.1 <status line>" with the headers and a Content-Length body.
std::string answer(const std::string& status, const std::string& body, const std::string& headers = "") {
    // Builds a complete response, with Content-Length taken from the body's byte count. Each extra
    // header must end in CRLF, because it is joined straight onto the status line. For example,
    // answer("200 OK", "fine") gives "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection:
    // close\r\n\r\nfine".
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Sets only the bytes of a reply and leaves its other fields at their defaults. The stalling
// responders below set the second field to true so that the connection stays open.
reply fixed(const std::string& bytes) { return reply{bytes}; }

// Returns the request target between the first and the last space of the request line, with its
// query string kept. The handlers' comparisons must therefore include the query.
std::string path_of(const std::string& request) {
    const std::string line = scripted_responder::request_line(request);
    const std::size_t a = line.find(' ');
    // For "GET /h?a=1 HTTP/1.0", a is 3 and the last space is at 10, so substr(4, 6) gives
    // "/h?a=1".
    return line.substr(a + 1, line.rfind(' ') - a - 1);
}

// A port on which nothing listens.
uint16_t closed_port() { return kr_test::free_port(); }

// A server that accepts connections (the kernel completes the handshake)
// and never reads or answers.
class silent_server {
public:
    // Binds with sin_port left at zero, so the kernel picks a free loopback port, which
    // getsockname then reads back. The backlog of 16 lets the kernel complete handshakes that are
    // never accepted, so a client connects and then waits for an answer that never comes.
    silent_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // The listening socket lives only as long as this object, so it must outlive every query that
    // uses its url.
    ~silent_server() { ::close(fd_); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Measured on steady_clock so that wall-clock changes cannot distort the time-out bounds checked
// below.
long long elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A 404 counts as a performed request, so perform returns true. Only succeeded() tells it apart
// from a 2xx, and the error body is still kept.
TEST(HttpQuery, ErrorStatusIsReceivedButNotSuccess) {
    scripted_responder peer([](const std::string& r) {
        if (path_of(r) == "/ok") return fixed(answer("200 OK", "fine"));
        return fixed(answer("404 Not Found", "x"));
    });
    http_query q(peer.url("/missing"));
    ASSERT_TRUE(q.perform(false, 0));
    EXPECT_EQ(q.status(), 404);
    EXPECT_FALSE(q.succeeded());
    EXPECT_EQ(q.body(), "x");
    // raw_lines keeps the status line exactly as received, alongside the parsed header map.
    const auto& raw = q.response_headers().raw_lines;
    EXPECT_NE(std::find(raw.begin(), raw.end(), "HTTP/1.1 404 Not Found"), raw.end());

    // fetch_url gives an empty string for a non-success answer, even though the body "x" arrived.
    EXPECT_EQ(fetch_url(peer.url("/missing")), "");
    EXPECT_EQ(fetch_url(peer.url("/ok")), "fine");
}

TEST(HttpQuery, RequestHeadersOnBothPaths) {
    scripted_responder peer([](const std::string&) { return fixed(answer("200 OK", "")); });
    const std::string host = "127.0.0.1:" + std::to_string(peer.port());
    // false selects the libcurl path and true the socket path, as the trace labels show. The same
    // header rules must hold on both.
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "curl");
        http_query q(peer.url("/h?a=1"));
        q.add_header("X-One", "1");
        // Each CR and LF in a value becomes a space, so "a\r\nInjected: yes" arrives as "a
        // Injected: yes" with two spaces, and no second header line is sent.
        q.add_header("X-Evil", "a\r\nInjected: yes");
        // A name with a space in it is dropped entirely, value and all, rather than sent.
        q.add_header("Bad Name", "dropped");
        ASSERT_TRUE(q.perform(socket, 0));
        const std::string r = peer.requests().back();
        EXPECT_EQ(path_of(r), "/h?a=1");
        // One Host header, with the port the URL names.
        EXPECT_EQ(scripted_responder::header_count(r, "Host"), 1);
        EXPECT_EQ(scripted_responder::header_value(r, "Host"), host);
        EXPECT_EQ(scripted_responder::header_value(r, "X-One"), "1");
        EXPECT_EQ(scripted_responder::header_value(r, "X-Evil"), "a  Injected: yes");
        EXPECT_EQ(scripted_responder::header_count(r, "Injected"), 0);
        EXPECT_EQ(r.find("Bad Name"), std::string::npos);
        EXPECT_EQ(scripted_responder::request_line(r).substr(0, 4), "GET ");
    }
    // The last request came from the socket path, which writes an HTTP/1.0 request line.
    EXPECT_EQ(scripted_responder::request_line(peer.requests().back()), "GET /h?a=1 HTTP/1.0");
}

TEST(HttpQuery, PostBodiesAndContentTypes) {
    scripted_responder peer([](const std::string&) { return fixed(answer("200 OK", "done")); });
    struct row {
        bool socket;
        int kind;
        const char* type;
    };
    // Kind 0 maps to an iso-8859-1 charset, 1 to utf-8, and 2 to no charset parameter. The socket
    // path is checked with kind 1 only.
    const row rows[] = {
        {false, 0, "application/x-www-form-urlencoded;charset=iso-8859-1"},
        {false, 1, "application/x-www-form-urlencoded;charset=utf-8"},
        {false, 2, "application/x-www-form-urlencoded"},
        {true, 1, "application/x-www-form-urlencoded;charset=utf-8"},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(std::to_string(t.socket) + "/" + std::to_string(t.kind));
        http_query q(peer.url("/form"));
        q.set_post("a=1&b=%C3%A9", t.kind);
        ASSERT_TRUE(q.perform(t.socket, 0));
        EXPECT_EQ(q.body(), "done");
        const std::string r = peer.requests().back();
        EXPECT_EQ(scripted_responder::request_line(r).substr(0, 11), "POST /form ");
        EXPECT_EQ(scripted_responder::header_value(r, "Content-Type"), t.type);
        // "a=1&b=%C3%A9" is 12 bytes, so the body is sent as given, not re-encoded or decoded.
        EXPECT_EQ(scripted_responder::header_value(r, "Content-Length"), "12");
        EXPECT_EQ(scripted_responder::body_of(r), "a=1&b=%C3%A9");
    }
}

// libcurl follows the 302. The header map then holds only the final response, so Location and
// Set-Cookie from the 302 are gone, while raw_lines still records the 302 status line.
TEST(HttpQuery, CurlFollowsHttpRedirectsAndKeepsTheFinalHeaders) {
    scripted_responder peer([](const std::string& r) {
        const std::string p = path_of(r);
        if (p == "/start") return fixed(answer("302 Found", "moved", "Location: /next\r\nSet-Cookie: a=1\r\n"));
        if (p == "/next") return fixed(answer("200 OK", "arrived", "X-Final: yes\r\n"));
        if (p == "/file") return fixed(answer("302 Found", "", "Location: file:///etc/passwd\r\n"));
        if (p == "/gopher") return fixed(answer("301 Moved", "", "Location: gopher://127.0.0.1/\r\n"));
        // Every other path, /loop included, redirects to /loop, so following it never ends on its
        // own.
        return fixed(answer("302 Found", "", "Location: /loop\r\n"));  // /loop redirects to itself
    });
    http_query q(peer.url("/start"));
    ASSERT_TRUE(q.perform(false, 0));
    EXPECT_EQ(q.status(), 200);
    EXPECT_EQ(q.body(), "arrived");
    EXPECT_EQ(q.response_headers().get_header("x-final"), "yes");
    EXPECT_FALSE(q.response_headers().has_header("location"));
    EXPECT_FALSE(q.response_headers().has_header("set-cookie"));
    const auto& raw = q.response_headers().raw_lines;
    EXPECT_NE(std::find(raw.begin(), raw.end(), "HTTP/1.1 302 Found"), raw.end());

    // Only http and https, also after a redirect.
    for (const char* path : {"/file", "/gopher"}) {
        SCOPED_TRACE(path);
        http_query refused(peer.url(path));
        EXPECT_FALSE(refused.perform(false, 0));
        EXPECT_EQ(refused.body(), "");
        EXPECT_EQ(refused.status(), 0);
    }
    // A redirect loop ends after the limit.
    const std::size_t before = peer.requests().size();
    http_query loop(peer.url("/loop"));
    EXPECT_FALSE(loop.perform(false, 0));
    // Eleven requests reach the peer, the first plus ten redirects, before perform gives up on the
    // loop.
    EXPECT_EQ(peer.requests().size() - before, 11u);  // the first request and 10 redirects
}

TEST(HttpQuery, TransferEncodingIsNotStored) {
    scripted_responder peer([](const std::string&) {
        // The header name is in mixed case to show that it is matched regardless of case. The
        // chunks 3 "abc" and 2 "de" decode to "abcde".
        return fixed(
            "HTTP/1.1 200 OK\r\nTRANSFER-encoding: chunked\r\nX-Kept: 1\r\nConnection: close\r\n\r\n"
            "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    });
    http_query q(peer.url("/"));
    ASSERT_TRUE(q.perform(false, 0));
    EXPECT_EQ(q.body(), "abcde");
    EXPECT_FALSE(q.response_headers().has_header("transfer-encoding"));
    EXPECT_EQ(q.response_headers().get_header("x-kept"), "1");
    // The header is removed from raw_lines as well as from the map, so no line can carry it.
    for (const std::string& line : q.response_headers().raw_lines) {
        EXPECT_EQ(line.find("TRANSFER"), std::string::npos) << line;
    }
}

TEST(HttpQuery, UnreachableHostFailsAndIsLogged) {
    kr_test::log_file log;
    // The key sits in the query string so the test can check that the logged URL leaves the query
    // out.
    const std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x?api_key=SECRET";
    EXPECT_EQ(fetch_url(target), "");
    http_query q(target);
    EXPECT_FALSE(q.perform(true, 0));
    const std::string text = log.text();
    // 7 is libcurl's code for a failed connect. The log shows the numeric code.
    EXPECT_NE(text.find("[WRN] curl_easy_perform failed: 7"), std::string::npos) << text;
    EXPECT_NE(text.find("Using curl to download http://127.0.0.1:"), std::string::npos) << text;
    // The query (where API keys travel) never reaches the log.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

// Every full body is 100000 bytes and the cap is 50000. A body over the cap fails the whole
// request and leaves body() empty, rather than keeping a truncated part.
TEST(HttpQuery, BodyCap) {
    const std::string big(100000, 'b');
    scripted_responder peer([&](const std::string& r) {
        const std::string p = path_of(r);
        if (p == "/length") return fixed(answer("200 OK", big));
        // A length too large to fit the cap, or any buffer, with only 3 bytes behind it. The
        // client must reject it without trusting it.
        if (p == "/huge-length") return fixed("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999\r\n\r\nabc");
        if (p == "/negative") return fixed("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc");
        if (p == "/chunked") {
            std::string chunks;
            // 0x2710 is 10000, so ten chunks make 100000 bytes.
            for (int i = 0; i < 10; ++i) chunks += "2710\r\n" + std::string(10000, 'c') + "\r\n";
            return fixed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n");
        }
        // With no length and HTTP/1.0, the body runs until the peer closes. This is the /open row.
        return fixed("HTTP/1.0 200 OK\r\n\r\n" + big);  // no length: until the end
    });
    struct row {
        const char* path;
        bool socket;
    };
    for (const row& t : {row{"/length", false}, row{"/chunked", false}, row{"/length", true}, row{"/open", true},
                         row{"/huge-length", true}, row{"/negative", true}, row{"/huge-length", false}}) {
        SCOPED_TRACE(std::string(t.path) + (t.socket ? " socket" : " curl"));
        http_query q(peer.url(t.path));
        q.set_max_body_size(50000);
        EXPECT_FALSE(q.perform(t.socket, 0));
        EXPECT_EQ(q.body(), "");
        http_query roomy(peer.url(t.path));
        // These two paths never deliver a proper 100000-byte body, so only the capped failure is
        // checked for them.
        if (std::string(t.path) != "/huge-length" && std::string(t.path) != "/negative") {
            EXPECT_TRUE(roomy.perform(t.socket, 0));
            EXPECT_EQ(roomy.body().size(), 100000u);
        }
    }
}

TEST(HttpQuery, SilentServersAreBoundedByTimeOuts) {
    silent_server silent;
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "curl");
        http_query q(silent.url("/"));
        // A silent server sends nothing. Either path must give up through these limits, and the
        // 10-second bound is only a loose ceiling.
        q.set_timeouts(500, 1500, 700);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(q.perform(socket, 0));
        EXPECT_LT(elapsed_ms(start), 10000);
    }
    // A body that stops short of its Content-Length, the connection kept open.
    scripted_responder stalling([](const std::string&) {
        // Only 10 of the announced 100 bytes arrive, and true keeps the connection open, so the
        // read stalls instead of ending.
        return reply{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly a bit", true};
    });
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket short body" : "curl short body");
        http_query q(stalling.url("/"));
        // The socket path by its stall time-out, libcurl by its total one.
        q.set_timeouts(500, socket ? 30000 : 1500, 700);
        EXPECT_FALSE(q.perform(socket, 0));
        EXPECT_EQ(q.body(), "");
    }
    // The same body cut short by a close is a failure too, not a short answer.
    scripted_responder cut(
        [](const std::string&) { return fixed("HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nonly a bit"); });
    for (bool socket : {false, true}) {
        http_query q(cut.url("/"));
        EXPECT_FALSE(q.perform(socket, 0));
    }
}

TEST(HttpQuery, InterruptEndsARunningRequest) {
    silent_server silent;
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "curl");
        http_query q(silent.url("/"));
        std::atomic<bool> done{false};
        std::atomic<bool> result{true};
        const auto start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            // perform blocks on the worker thread. result starts true, so only a real false return
            // passes the check below.
            result = q.perform(socket, 0);
            done = true;
        });
        // Most likely blocked by now; an earlier interrupt must end it too.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        q.interrupt();
        // Waits up to 10 seconds for the worker, so a perform that ignores interrupt fails the
        // test instead of hanging it.
        EXPECT_TRUE(kr_test::wait_until([&] { return done.load(); }, 10000));
        worker.join();
        EXPECT_FALSE(result.load());
        EXPECT_LT(elapsed_ms(start), 10000);
    }
    // A cancel test, as a thread's signal would make it.
    http_query q(silent.url("/"));
    std::atomic<bool> stop{false};
    // The check is polled during the libcurl transfer. stop turns true after about 200 ms, which
    // ends the request without interrupt().
    q.set_cancel_check([&] { return stop.load(); });
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.perform(false, 0));
    EXPECT_LT(elapsed_ms(start), 10000);
    later.join();
}

TEST(HttpQuery, SocketPathRedirects) {
    scripted_responder peer([](const std::string& r) {
        const std::string p = path_of(r);
        // /r<n> redirects to /r<n-1>; /r0 answers.
        if (p.size() == 3 && p[1] == 'r') {
            const int n = p[2] - '0';
            if (n == 0) return fixed(answer("200 OK", "end", "Content-Type: audio/mpeg\r\n"));
            // Odd n gives a relative Location. From "/r3", "r2" resolves to "/r2", while even n
            // gives an absolute path. /r4 therefore goes to /r3, /r2, /r1 and /r0, making five
            // requests.
            const std::string next = n % 2 ? "r" + std::to_string(n - 1)  // relative
                                           : "/r" + std::to_string(n - 1);
            return fixed(answer("302 Found", "", "Location: " + next + "\r\n"));
        }
        if (p == "/created") return fixed(answer("201 Created", "made", "Location: /elsewhere\r\n"));
        if (p == "/secure") return fixed(answer("301 Moved", "", "Location: https://127.0.0.1/\r\n"));
        return fixed(answer("404 Not Found", ""));
    });
    {
        http_query q(peer.url("/r4"));  // four redirects
        q.add_header("X-Only-First", "1");
        // The POST body and the added header belong to the first request only. Each redirect is
        // followed with a plain GET and without X-Only-First.
        q.set_post("a=1", 1);
        ASSERT_TRUE(q.perform(true, 0));
        EXPECT_EQ(q.status(), 200);
        EXPECT_EQ(q.body(), "end");
        EXPECT_EQ(q.response_headers().get_header("content-type"), "audio/mpeg");
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(scripted_responder::request_line(requests[0]), "POST /r4 HTTP/1.0");
        EXPECT_EQ(scripted_responder::request_line(requests[1]), "GET /r3 HTTP/1.0");
        EXPECT_EQ(scripted_responder::header_count(requests[1], "X-Only-First"), 0);
        EXPECT_EQ(scripted_responder::request_line(requests[4]), "GET /r0 HTTP/1.0");
    }
    {
        // /r5 needs five redirects. The socket path sends /r5 through /r1, five more requests for
        // a total of ten, and refuses the fifth redirect, so /r0 is never requested.
        http_query q(peer.url("/r5"));  // a fifth is one too many
        EXPECT_FALSE(q.perform(true, 0));
        EXPECT_EQ(peer.requests().size(), 10u);
    }
    {
        // Location is honoured only on redirect statuses. A 201 is returned as is.
        http_query q(peer.url("/created"));  // a Location that is no redirect
        ASSERT_TRUE(q.perform(true, 0));
        EXPECT_EQ(q.status(), 201);
        EXPECT_EQ(q.body(), "made");
    }
    {
        const std::size_t before = peer.requests().size();
        http_query q(peer.url("/secure"));  // no TLS on this path
        EXPECT_FALSE(q.perform(true, 0));
        // The https redirect is refused without connecting, so only the /secure request reached
        // the peer.
        EXPECT_EQ(peer.requests().size(), before + 1);
        http_query direct("https://127.0.0.1:" + std::to_string(peer.port()) + "/");
        // An https URL given directly to the socket path also fails without sending any request.
        EXPECT_FALSE(direct.perform(true, 0));
        EXPECT_EQ(peer.requests().size(), before + 1);
    }
}

TEST(HttpQuery, SocketPathBodies) {
    const std::string block(8192, 'z');
    scripted_responder peer([&](const std::string& r) {
        const std::string p = path_of(r);
        // No Content-Length is given, so the 8192-byte body is read until the peer closes.
        if (p == "/exact") return fixed("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + block);
        if (p == "/empty") return fixed("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
        // Bare LF line ends are accepted in both the head and the length-framed body.
        if (p == "/lf") return fixed("HTTP/1.0 200 OK\nContent-Length: 2\n\nok");
        // An "ICY" status line is taken as a normal 200 with ordinary headers.
        if (p == "/icy") return fixed("ICY 200 OK\r\nicy-name: Radio\r\n\r\nmp3");
        return fixed("garbage without a status line\r\n\r\n");
    });
    http_query exact(peer.url("/exact"));
    ASSERT_TRUE(exact.perform(true, 0));
    EXPECT_EQ(exact.body(), block);
    http_query empty(peer.url("/empty"));
    ASSERT_TRUE(empty.perform(true, 0));
    EXPECT_EQ(empty.body(), "");
    http_query lf(peer.url("/lf"));
    ASSERT_TRUE(lf.perform(true, 0));
    EXPECT_EQ(lf.body(), "ok");
    http_query icy(peer.url("/icy"));
    ASSERT_TRUE(icy.perform(true, 0));
    EXPECT_EQ(icy.status(), 200);
    EXPECT_EQ(icy.response_headers().get_header("icy-name"), "Radio");
    EXPECT_EQ(icy.body(), "mp3");
    http_query garbage(peer.url("/garbage"));
    EXPECT_FALSE(garbage.perform(true, 0));
}

TEST(HttpQuery, SocketPathHeadersOnlyLeavesTheStreamOpen) {
    scripted_responder radio([](const std::string& r) {
        if (path_of(r) == "/go") return fixed(answer("302 Found", "", "Location: /live\r\n"));
        // true keeps the connection open after "frame1", so the body never ends.
        return reply{"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\nframe1", true};  // never ends
    });
    http_query q(radio.url("/go"));
    q.set_headers_only(true);
    // With headers only set, perform follows the redirect and returns once the /live headers are
    // read, leaving the body in stream().
    ASSERT_TRUE(q.perform(true, 0));
    EXPECT_EQ(q.status(), 200);
    EXPECT_EQ(q.response_headers().get_header("content-type"), "audio/mpeg");
    ASSERT_NE(q.stream(), nullptr);
    char buf[6];
    // Body bytes that arrived with the headers are still delivered by the stream.
    ASSERT_EQ(q.stream()->read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "frame1");
    // A reader blocked on the endless stream is released by interrupt().
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        q.interrupt();
    });
    // Nothing more comes, so this read blocks until interrupt() from the other thread makes it
    // return 0 or less.
    EXPECT_LE(q.stream()->read(buf, 1), 0);
    stopper.join();
}

TEST(HttpQuery, SetPathAndLoggableUrl) {
    scripted_responder peer([](const std::string&) { return fixed(answer("200 OK", "")); });
    http_query q(peer.url("/old?x=1"));
    // Replaces both the path and the query of the URL, so "/old?x=1" is not sent at all.
    q.set_path("/3/movie/5?api_key=k");
    ASSERT_TRUE(q.perform(false, 0));
    EXPECT_EQ(path_of(peer.requests().back()), "/3/movie/5?api_key=k");
    // loggable_url keeps the scheme, host, port and path, and drops the query where keys travel.
    EXPECT_EQ(http_query::loggable_url(url("https://h.example:8443/p/q?api_key=k")), "https://h.example:8443/p/q");
}

// A TLS server (openssl s_server) with a certificate made for the test:
// refused by default, accepted when its certificate is the trusted one.
TEST(HttpQuery, HttpsVerifiesCertificates) {
    kr_test::temp_folder tmp;
    const std::string key = tmp.file("key.pem");
    const std::string cert = tmp.file("cert.pem");
    const auto made = platform::spawn_program(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
         "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert},
        true, true);
    // Skips the test rather than failing it when openssl is missing or cannot make the
    // certificate.
    if (!made.started || made.exit_status != 0) GTEST_SKIP() << "openssl is not available";
    const uint16_t port = kr_test::free_port();
    const auto server =
        platform::spawn_program({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                 "-cert", cert, "-key", key, "-www"},
                                false, true);
    ASSERT_TRUE(server.started);
    // Stops the server at scope exit, including when an assertion returns early, so no openssl
    // process outlives the test.
    struct stopper {
        pid_t pid;
        ~stopper() { platform::terminate_process(pid, 5000); }
    } stop_server{server.pid};
    const std::string target = "https://127.0.0.1:" + std::to_string(port) + "/";
    // s_server needs time to start listening. This polls with a plain TCP connect for up to 10
    // seconds. The stream library throws exceptions by pointer, so each caught one is deleted.
    EXPECT_TRUE(kr_test::wait_until(
        [&] {
            pt::ipstream probe(pt::string("127.0.0.1"), port);
            try {
                probe.open();
                probe.close();
                return true;
            } catch (pt::exception* e) {
                delete e;
                return false;
            }
        },
        10000));

    {
        kr_test::log_file log;
        http_query q(target);
        EXPECT_FALSE(q.perform(false, 0));
        // 60 is libcurl's code for a peer certificate that could not be verified, which is what
        // the default trust store gives here.
        EXPECT_TRUE(log.contains("curl_easy_perform failed: 60")) << log.text();
    }
    // The CA file is set for the whole class, not per query, so it is cleared before any assertion
    // can end the test and leave it set.
    http_query::set_ca_file(cert);
    http_query trusted(target);
    const bool ok = trusted.perform(false, 0);
    http_query::set_ca_file("");
    EXPECT_TRUE(ok);
    EXPECT_EQ(trusted.status(), 200);
}

}  // namespace

// The scripted peer listens on 127.0.0.1. The outside scope must refuse it before connecting, so
// the peer's request count stays unchanged.
TEST(HttpQuery, RequestsForAnotherHostNeverConnectToThisComputer) {
    scripted_responder peer([](const std::string&) { return fixed(answer("200 OK", "local")); });
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "curl");
        const std::size_t before = peer.requests().size();
        http_query refused(peer.url("/x"));
        refused.set_target_scope(target_scope::outside);
        EXPECT_FALSE(refused.perform(socket, 0));
        EXPECT_EQ(peer.requests().size(), before);
        http_query allowed(peer.url("/x"));
        allowed.set_target_scope(target_scope::any);
        ASSERT_TRUE(allowed.perform(socket, 0));
        EXPECT_EQ(allowed.body(), "local");
    }
}

TEST(OutboundTarget, AddressesOfThisComputerAndItsLinkAreRefused) {
    set_local_address_source([] { return std::vector<uint32_t>{inet_addr("192.168.1.2")}; });
    const struct {
        const char* address;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", false},
        {"127.1.2.3", false},
        {"0.0.0.0", false},
        {"169.254.169.254", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"192.168.1.2", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"192.168.1.50", true},
        {"10.0.0.7", true},
        {"8.8.8.8", true},
        {"2001:db8::1", true},
        {"::ffff:192.0.2.4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // One storage buffer holds either family. v4 and v6 point to the same bytes, and the
        // family field decides which view the check reads.
        sockaddr_storage storage{};
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        // An IPv4 parse is tried first. Anything else must parse as IPv6, or the case itself is
        // broken.
        if (::inet_pton(AF_INET, c.address, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
        } else {
            ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
            v6->sin6_family = AF_INET6;
        }
        const sockaddr* a = reinterpret_cast<const sockaddr*>(&storage);
        EXPECT_EQ(outbound_address_allowed(a, target_scope::outside), c.allowed);
        // The any scope accepts every address in the table, local ones included.
        EXPECT_TRUE(outbound_address_allowed(a, target_scope::any));
    }
    // Clears the injected source so that later tests see no fake local addresses.
    set_local_address_source(nullptr);
}
