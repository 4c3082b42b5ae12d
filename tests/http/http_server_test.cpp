// A real server on 127.0.0.1 driven by a raw-socket client: binding, the
// worker's answers and errors, files, compression, authentication, address
// refusal, request limits, slow clients and stopping.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "http/access_control.h"
#include "http/body_budget.h"
#include "http/handler.h"
#include "http/http_comet_responder.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"
#include "http/http_utils.h"
#include "http/refusal_log.h"
#include "media_types/file_type.h"
#include "runtime/parked_threads.h"
#include "tests/http/test_http_server.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/support/own_network_namespace.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

using kr_test::get_request;
using kr_test::http_exchange;
using names = std::vector<std::string>;

namespace {

using route_fn = std::function<void(handler&, http_request_context&)>;

// Sets the interval of the refusal logs made while it lives.
struct refusal_interval {
    explicit refusal_interval(std::chrono::milliseconds ms) { refusal_log::set_default_interval_for_testing(ms); }
    ~refusal_interval() { refusal_log::set_default_interval_for_testing(std::chrono::milliseconds(0)); }
};

// A handler built from functions.
class test_handler : public handler {
public:
    struct route {
        http_method method;
        std::string path;
        route_fn fn;
        route_access access = reading(route_right::open);
        bool from_memory = false;
        int64_t max_body_bytes = 0;
    };
    test_handler(std::string root, std::vector<route> routes) : root_(std::move(root)), routes_(std::move(routes)) {}
    ~test_handler() override {
        if (destroyed) destroyed->store(true);
    }

    std::string root() const override { return root_; }
    void register_routes(std::vector<handler_route>& list) override {
        for (auto& r : routes_) {
            route_fn fn = r.fn;
            list.emplace_back(
                r.method, r.path, [this, fn](http_request_context& ctx) { fn(*this, ctx); }, this, r.access);
            list.back().from_memory = r.from_memory;
            list.back().max_body_bytes = r.max_body_bytes;
        }
    }
    void before_request(http_request_context& ctx) override {
        if (before) before(ctx);
    }
    bool matches(const http_request& r) override { return match && match(r); }
    void process(http_request_context& ctx) override {
        if (on_process) on_process(ctx);
    }

    std::function<void(http_request_context&)> before;
    std::function<bool(const http_request&)> match;
    std::function<void(http_request_context&)> on_process;
    std::atomic<bool>* destroyed = nullptr;

private:
    std::string root_;
    std::vector<route> routes_;
};

class HttpServer : public kr_test::temp_folder_test {
protected:
    void SetUp() override { ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml")); }
    void TearDown() override {
        server_.reset();
        set_profiles(nullptr);
    }

    // Starts a web control server with the handlers on a free port.
    void start(std::vector<std::unique_ptr<handler>> handlers, http_server_settings settings = {},
               std::unique_ptr<access_policy> policy = nullptr) {
        server_ = std::make_unique<kr_test::test_http_server>(settings);
        for (auto& h : handlers) server_->add_handler(std::move(h));
        if (policy) server_->set_access_policy(std::move(policy));
        ASSERT_TRUE(server_->bind(kr_test::free_ports()));
        port_ = static_cast<uint16_t>(server_->get_port());
        server_->start();
    }
    void start(std::unique_ptr<handler> h, http_server_settings settings = {}) {
        std::vector<std::unique_ptr<handler>> v;
        v.push_back(std::move(h));
        start(std::move(v), settings);
    }
    static std::unique_ptr<test_handler> routes(std::vector<test_handler::route> r, std::string root = "") {
        return std::make_unique<test_handler>(std::move(root), std::move(r));
    }
    // A server of one route, GET /ok, that answers 200 "ok".
    void start_ok(const http_server_settings& settings) {
        start(routes({{http_method_get, "/ok",
                       [](handler&, http_request_context& ctx) {
                           http_response resp(ctx.socket(), 200);
                           resp.send_body("text/plain", "ok");
                           resp.send();
                       }}}),
              settings);
    }

    kr_test::http_reply get(const std::string& target, const std::string& extra = std::string()) {
        return http_exchange(port_, get_request(target, extra));
    }

    std::unique_ptr<kr_test::test_http_server> server_;
    uint16_t port_ = 0;
};

const names no_cache = {"Cache-Control", "Pragma", "Expires"};

names concat(std::initializer_list<names> parts) {
    names out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Holds a port in use with a listener of our own.
struct port_holder {
    explicit port_holder(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0;
    }
    ~port_holder() { ::close(fd); }
    int fd;
    bool ok;
};

}  // namespace

TEST_F(HttpServer, BindsTheFirstFreePortOfTheList) {
    const uint16_t a = kr_test::free_port();
    port_holder hold_a(a);
    const uint16_t b = kr_test::free_port();
    port_holder hold_b(b);
    ASSERT_TRUE(hold_a.ok && hold_b.ok);
    const uint16_t c = kr_test::free_ports_in_a_row(2);

    kr_test::log_file log(log_info);
    kr_test::test_http_server s;
    ASSERT_TRUE(s.bind({std::to_string(a), std::to_string(b), std::to_string(c) + "-" + std::to_string(c + 1)}));
    EXPECT_EQ(s.get_port(), c);
    EXPECT_TRUE(log.contains("HTTP server Browsing listening on port " + std::to_string(c)));
    s.start();
    EXPECT_EQ(http_exchange(c, get_request("/nothing")).status, 404);
    s.signal();
    s.waitfor();

    kr_test::test_http_server none;
    EXPECT_FALSE(none.bind({std::to_string(a), std::to_string(b) + "-" + std::to_string(b - 1), "abc", "0", "70000"}));
    EXPECT_FALSE(none.bind({}));
}

TEST_F(HttpServer, BadRequestLineAndNoHandler) {
    kr_test::log_file log(log_verbose);
    const refusal_interval one_run(std::chrono::minutes(10));  // however slowly the machine goes
    start(routes({}));
    for (const char* line : {"OPTIONS / HTTP/1.1", "get / HTTP/1.1", "GARBAGE"}) {
        auto r = http_exchange(port_, std::string(line) + "\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << line;
        EXPECT_EQ(r.header_names(), concat({{"Date", "Connection", "Server"}, no_cache, {"Content-Length"}})) << line;
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_FALSE(log.contains("Processing HTTP message OPTIONS"));

    auto r = get("/x?y=1");
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.header_names(), names({"Date", "Connection", "Server", "Content-Length"}));
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_TRUE(r.body.empty());
    EXPECT_NE(r.header("Server").find(" UPnP/1.0 Korvelandine"), std::string::npos);
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("Request processed in "); }));
    EXPECT_TRUE(log.contains("[WRN] No matching handler found! (Verb=GET, Path=/x)"));
    EXPECT_TRUE(log.contains("[VER] Processing HTTP message GET /x?y=1 HTTP/1.1"));

    // A run of them (a scanner asking for paths that are not there) is one
    // line every 10 s, with the number meanwhile.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(get("/nope").status, 404);
    EXPECT_EQ(log.count("No matching handler found!"), 1) << log.text();

    // A path's control characters (C1 too, alone or as a character) reach
    // the log escaped, never as bytes a terminal acts on.
    const std::string controls = std::string("/c1\x9B") + "31m\xC2\x9B" + "2J";  // CSI, as a byte and a character
    EXPECT_EQ(get(controls).status, 404);
    EXPECT_TRUE(kr_test::wait_until([&] {
        return log.contains("Processing HTTP message GET /c1\\x9B31m\\xC2\\x9B2J HTTP/1.1");
    })) << log.text();
    EXPECT_EQ(log.text().find('\x9B'), std::string::npos);
}

TEST_F(HttpServer, ExceptionAnswers) {
    kr_test::log_file log(log_info);
    start(routes({
        {http_method_get, "/missing",
         [](handler&, http_request_context&) {
             throw http_exception(404).add_header("X-Extra", "1").add_header("X-More", "2");
         }},
        {http_method_any, "/empty", [](handler&, http_request_context&) { throw http_exception(204); }},
        {http_method_get, "/same",
         [](handler&, http_request_context&) {
             throw http_exception(304).add_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
         }},
        {http_method_get, "/odd", [](handler&, http_request_context&) { throw http_exception(418); }},
        {http_method_get, "/crash", [](handler&, http_request_context&) { throw std::runtime_error("x"); }},
    }));
    auto r = get("/missing");
    EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(
        r.header_names(),
        concat({{"Date", "Connection", "Server", "X-Extra", "X-More"}, no_cache, {"Content-Type", "Content-Length"}}));
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_EQ(r.header("Content-Length"), "21");
    EXPECT_EQ(r.body, "Error 404 - Not Found");
    ASSERT_TRUE(
        kr_test::wait_until([&] { return log.contains("Error while processing /missing : Error 404 - Not Found"); }));

    r = http_exchange(port_, "POST /empty HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r.status_line, "HTTP/1.1 204 No Content");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(r.has_header("Content-Type"));
    EXPECT_TRUE(r.body.empty());

    // No length for a 304: it would describe the client's stored copy.
    r = get("/same");
    EXPECT_EQ(r.status_line, "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(r.header_names(), names({"Date", "Connection", "Server", "Last-Modified"}));
    EXPECT_TRUE(r.body.empty());

    // A status without text: no answer at all.
    r = get("/odd");
    EXPECT_TRUE(r.raw.empty());
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("Error during HTTP processing."); }));

    r = get("/crash");
    EXPECT_EQ(r.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(r.header_names(), concat({{"Date", "Connection", "Server"}, no_cache, {"Content-Length"}}));
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_TRUE(log.contains("[ERR] Unknown Error!!"));
}

TEST_F(HttpServer, FailureAfterAnswerStartedNeverWritesASecondAnswer) {
    start(routes({{http_method_get, "/half", [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_content_headers("text/plain", 100);
                       ctx.socket().write("partial", 7);
                       ctx.socket().flush();
                       throw http_exception(500);
                   }}}));
    auto r = get("/half");
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.body, "partial");
    EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos);
}

TEST_F(HttpServer, OneRequestPerConnection) {
    start(routes({{http_method_get, "/a", [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", "A");
                       resp.send();
                   }}}));
    auto r = http_exchange(port_, get_request("/a") + get_request("/a"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "A");
    EXPECT_FALSE(r.reset) << "closed with FIN after the one answer";
    EXPECT_FALSE(r.timed_out);
}

TEST_F(HttpServer, HandlersWithoutRoutesAnswerOnce) {
    std::atomic<int> second_ran{0};
    auto first = routes({});
    first->match = [](const http_request& r) { return r.path == "/page"; };
    first->on_process = [](http_request_context& ctx) {
        http_response resp(ctx.socket(), 200);
        resp.send_html("first");
        resp.send();
    };
    auto second = routes({});
    second->match = [](const http_request&) { return true; };
    second->on_process = [&second_ran](http_request_context&) { ++second_ran; };
    std::vector<std::unique_ptr<handler>> list;
    list.push_back(std::move(first));
    list.push_back(std::move(second));
    start(std::move(list));
    auto r = get("/page");
    EXPECT_EQ(r.body, "first");
    EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos);
    EXPECT_EQ(second_ran.load(), 0);
    // The second handler matches too but writes nothing: no 404 either.
    r = get("/other");
    EXPECT_EQ(second_ran.load(), 1);
    EXPECT_TRUE(r.raw.empty());
}

TEST_F(HttpServer, FilesWithCachingAndConditionalRequests) {
    std::string big(100000 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + i / 7);
    const std::string big_path = tmp.write_file("files/big.mp3", big);
    const std::string empty_path = tmp.write_file("files/empty.txt", "");
    const std::string folder = tmp.file("files");
    start(routes({
        {http_method_get, "/files/*",
         [folder](handler& h, http_request_context& ctx) {
             const std::string rel = h.relative_path(ctx.request(), "/files/*");
             const std::string path = handler::resolve_under_root(folder, rel);
             if (path.empty()) throw http_exception(404);
             h.serve_file(ctx, path, false, 604800);
         }},
        {http_method_get, "/nocache",
         [empty_path](handler& h, http_request_context& ctx) { h.serve_file(ctx, empty_path, false, -1); }},
        {http_method_get, "/nothere",
         [folder](handler& h, http_request_context& ctx) { h.serve_file(ctx, folder + "/none.mp3", false, 0); }},
        {http_method_get, "/download",
         [big_path](handler&, http_request_context& ctx) {
             http_response resp(ctx.socket(), 200);
             resp.send_file(big_path, true, 0, "C:\\Music\\a \"b\".mp3");
             resp.send();
         }},
    }));
    struct stat st {};
    ASSERT_EQ(::stat(big_path.c_str(), &st), 0);

    kr_test::log_file log(log_info);
    auto r = get("/files/big.mp3");
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header_names(), names({"Date", "Connection", "Last-Modified", "Cache-Control", "Expires",
                                       "Content-Type", "Content-Length"}));
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=604800");
    EXPECT_EQ(r.header("Last-Modified"), format_http_date(st.st_mtime));
    EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
    EXPECT_TRUE(r.body == big) << "body differs, " << r.body.size() << " bytes";
    int64_t expires = 0;
    ASSERT_TRUE(parse_http_date(r.header("Expires"), expires));
    EXPECT_NEAR(static_cast<double>(expires), static_cast<double>(current_time() + 604800), 5.0);

    r = get("/nocache");
    EXPECT_EQ(r.header_names(),
              concat({{"Date", "Connection", "Last-Modified"}, no_cache, {"Content-Type", "Content-Length"}}));
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_TRUE(r.body.empty());

    r = get("/files/big.mp3", "If-Modified-Since: " + format_http_date(st.st_mtime) + "\r\n");
    EXPECT_EQ(r.status_line, "HTTP/1.1 304 Not Modified");
    EXPECT_EQ(r.header_names(), names({"Date", "Connection", "Server", "Last-Modified", "Cache-Control", "Expires"}));
    EXPECT_EQ(r.header("Cache-Control"), "max-age=604800");
    EXPECT_TRUE(r.body.empty());

    r = get("/files/big.mp3", "If-Modified-Since: " + format_http_date(st.st_mtime - 1) + "\r\n");
    EXPECT_EQ(r.status, 200);

    r = get("/nothere");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "Error 404 - Not Found");
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("[WRN] File not found when serving /nothere"); }));
    tmp.write_file("outside.txt", "private");
    EXPECT_EQ(get("/files/../outside.txt").status, 404) << "no way out of the served folder";
    EXPECT_EQ(get("/files/%2e%2e/outside.txt").status, 404);

    r = get("/download");
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"a \\\"b\\\".mp3\"");
    EXPECT_FALSE(r.has_header("Cache-Control"));
    EXPECT_EQ(r.body.size(), big.size());
}

TEST_F(HttpServer, DeflateBodiesInflateBack) {
    std::string json = "[";
    for (int i = 0; i < 2000; ++i) json += "{\"id\":" + std::to_string(i) + ",\"title\":\"Track\"},";
    json += "{}]";
    start(routes({{http_method_get, "/items", [json](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.compress = ctx.accepts_deflate();
                       resp.send_json(json);
                       resp.send();
                   }}}));
    auto r = get("/items", "Accept-Encoding: gzip, DEFLATE\r\n");
    EXPECT_EQ(r.header("Content-Encoding"), "deflate");
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_LT(r.body.size(), json.size() / 4);
    std::string out(json.size(), '\0');
    uLongf out_len = out.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &out_len, reinterpret_cast<const Bytef*>(r.body.data()),
                         r.body.size()),
              Z_OK);
    out.resize(out_len);
    EXPECT_EQ(out, json);

    r = get("/items");
    EXPECT_FALSE(r.has_header("Content-Encoding"));
    EXPECT_EQ(r.body, json);
}

TEST_F(HttpServer, AuthenticationAndRefusedAddresses) {
    kr_test::log_file log(log_info);
    auto guarded = routes(
        {{http_method_get, "/control/status",
          [](handler&, http_request_context& ctx) {
              http_response resp(ctx.socket(), 200);
              resp.send_json("{}");
              resp.send();
          }},
         {http_method_get, "/control/closed", [](handler&, http_request_context&) { throw http_exception(200); }}});
    guarded->before = [](http_request_context& ctx) {
        check_client_ip(ctx,
                        ctx.request().path == "/control/closed" ? string_list{"10.*.*.*"} : string_list{"localhost"});
        check_authentication(ctx, "Korvelandine", "admin", md5_hex("secret"));
    };
    start(std::move(guarded));

    auto r = get("/control/status");
    EXPECT_EQ(r.status_line, "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"Korvelandine\"");
    EXPECT_EQ(r.body, "Error 401 - Unauthorized");
    ASSERT_TRUE(kr_test::wait_until(
        [&] { return log.contains("[NFO] Error while processing /control/status : Error 401 - Unauthorized"); }));

    r = get("/control/status", "Authorization: Basic YWRtaW46c2VjcmV0\r\n");  // admin:secret
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{}");

    r = get("/control/closed", "Authorization: Basic YWRtaW46c2VjcmV0\r\n");
    EXPECT_EQ(r.status, 403) << "a refused address gets a status and a sentence, never a reset";
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(r.body,
              "Error 403 - Forbidden: this server does not admit requests from 127.0.0.1; its owner can add the "
              "address to the allowed addresses in the server's settings");
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("[WRN] Refused request from unallowed IP 127.0.0.1"); }));
    // A flood of refused requests is one line a run, each still answered.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(get("/control/closed", "Authorization: Basic YWRtaW46c2VjcmV0\r\n").status, 403);
    }
    EXPECT_EQ(log.count("Refused request from unallowed IP"), 1) << log.text();
    // A loopback peer may name the client (a local reverse proxy).
    r = get("/control/closed", "X-Real-IP: 10.0.0.5\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n");
    EXPECT_EQ(r.status, 200);
}

TEST_F(HttpServer, MalformedRequestsAndLimits) {
    kr_test::log_file log(log_info);
    http_server_settings settings;
    settings.limits.max_body_bytes = 1024;
    settings.limits.max_header_count = 10;
    std::atomic<int> handled{0};
    std::mutex lock;
    std::string seen;  // the X-A header of the last request handled
    start(routes({{http_method_any, "/*",
                   [&](handler&, http_request_context& ctx) {
                       std::lock_guard<std::mutex> guard(lock);
                       seen = ctx.request().get_header("x-a");
                       ++handled;
                   }}}),
          settings);

    // Tabs and spaces around a value are white space; in a name they are
    // malformed, answered 400 as the client sent them.
    http_exchange(port_, "GET / HTTP/1.1\r\nX-A:\t good\t\r\n\r\n");
    EXPECT_EQ(handled.load(), 1);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(seen, "good");
    }
    const std::string malformed[] = {
        "GET / HTTP/1.1\r\nX\tA: bad\r\n\r\n",
        "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
        std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 28),
        "GET / HTTP/1.1\r\n" + std::string(5000, 'N') + ": v\r\n\r\n",
        "GET / HTTP/1.1\r\nX-A: " + std::string(5000, 'v') + "\r\n\r\n",
    };
    kr_test::http_reply r;
    for (const std::string& req : malformed) {
        r = http_exchange(port_, req);
        EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << req.substr(0, 40);
        EXPECT_TRUE(r.body.empty());
    }
    // One line for the run of them (the next at most 10 s later, with the
    // number refused meanwhile).
    EXPECT_EQ(log.count("Request refused: malformed header line"), 1);
    EXPECT_FALSE(log.contains("Error during HTTP processing."));

    // A body beyond the limit is refused from its length, with the bound.
    for (const std::string& req : {std::string("POST /up HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n"),
                                   "POST /up HTTP/1.1\r\nContent-Length: 1025\r\n\r\n" + std::string(1025, 'x')}) {
        r = http_exchange(port_, req);
        EXPECT_EQ(r.status_line, "HTTP/1.1 413 Content Too Large") << req.substr(0, 40);
        EXPECT_NE(r.body.find("at most 1024 bytes"), std::string::npos) << r.body;
    }
    std::string many = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 11; ++i) many += "H" + std::to_string(i) + ": v\r\n";
    const std::string over_limits[] = {
        many + "\r\n",
        "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
    };
    for (const std::string& req : over_limits) {
        r = http_exchange(port_, req);
        EXPECT_EQ(r.status_line, "HTTP/1.1 400 Bad Request") << req.substr(0, 40);
        EXPECT_TRUE(r.body.empty());
    }

    // A body shorter than announced is never handed on.
    kr_test::raw_connection c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.send("PUT /up HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc"));
    ::shutdown(c.fd(), SHUT_WR);
    r = c.read_reply();
    EXPECT_TRUE(r.raw.empty());
    EXPECT_EQ(handled.load(), 1);

    r = http_exchange(port_, "PUT /up HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'x'));
    EXPECT_EQ(handled.load(), 2);
}

TEST_F(HttpServer, SilentClientsDoNotBlockOthersAndTimeOut) {
    http_server_settings settings;
    settings.receive_timeout_ms = 5000;
    start_ok(settings);
    kr_test::raw_connection silent, half;
    ASSERT_TRUE(silent.connect(port_));
    ASSERT_TRUE(half.connect(port_));
    ASSERT_TRUE(half.send("GET /ok HT"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/ok").body, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4000));
    // Both idle connections are closed by the receive time-out, unanswered.
    auto r1 = silent.read_reply(10000);
    auto r2 = half.read_reply(10000);
    EXPECT_FALSE(r1.timed_out);
    EXPECT_FALSE(r2.timed_out);
    EXPECT_TRUE(r1.raw.empty());
    EXPECT_TRUE(r2.raw.empty());

    // A client that connects and closes leaves nothing behind.
    kr_test::raw_connection quitter;
    ASSERT_TRUE(quitter.connect(port_));
    quitter.close();
    EXPECT_EQ(get("/ok").status, 200);
}

// A client that trickles its request head a byte at a time, each within the
// receive time-out, is cut off when the head's deadline passes.
TEST_F(HttpServer, RequestHeadHasADeadline) {
    http_server_settings settings;
    settings.head_timeout_ms = 1000;
    start_ok(settings);
    kr_test::raw_connection slow;
    ASSERT_TRUE(slow.connect(port_));
    const std::string head = get_request("/ok");
    std::size_t sent = 0;
    // One byte every 100 ms: the whole head would take several seconds.
    while (sent < head.size() && slow.send(head.substr(sent, 1))) {
        ++sent;
        if (slow.wait_closed(100)) break;
    }
    EXPECT_LT(sent, head.size());
    EXPECT_TRUE(slow.wait_closed(2000));
    // A request sent at once is within the deadline.
    EXPECT_EQ(get("/ok").status, 200);
}

// One address holds at most its share of the connections: what it opens
// beyond waits for a slot of it (as many again at most), and is served
// when one comes free in time, else told to come back (503, Retry-After);
// none is reset, and other clients are served all along.
TEST_F(HttpServer, OneClientAddressHoldsOnlyItsShare) {
    kr_test::log_file log(log_info);
    http_server_settings settings;
    settings.max_connections_per_client = 4;
    start_ok(settings);
    auto connect = [&] {
        auto c = std::make_unique<kr_test::raw_connection>();
        EXPECT_TRUE(c->connect(port_, "127.0.0.2"));
        return c;
    };
    const auto told_to_come_back = [](const kr_test::http_reply& r) {
        EXPECT_FALSE(r.reset);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_NE(r.body.find("please try again"), std::string::npos) << r.body;
    };
    std::vector<std::unique_ptr<kr_test::raw_connection>> held, waiting;
    for (int i = 0; i < 4; ++i) held.push_back(connect());
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 4; }));
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(connect());
        ASSERT_TRUE(waiting.back()->send(get_request("/ok")));
    }
    // Beyond twice its share: at once.
    auto beyond = connect();
    beyond->send(get_request("/ok"));
    told_to_come_back(beyond->read_reply(1000));
    EXPECT_EQ(get("/ok").body, "ok");
    // No slot comes free while they wait their time.
    for (auto& w : waiting) told_to_come_back(w->read_reply(10000));
    // One that comes free while a request waits serves it.
    auto next = connect();
    ASSERT_TRUE(next->send(get_request("/ok")));
    held.pop_back();
    EXPECT_EQ(next->read_reply(10000).body, "ok");
    EXPECT_EQ(log.count("127.0.0.2 holds 4 connections already; answered a new one 503"),
              1);  // once, not per connection
    // Its slots come back as its connections end.
    held.clear();
    EXPECT_TRUE(kr_test::wait_until([&] {
        kr_test::raw_connection c;
        return c.connect(port_, "127.0.0.2") && c.send(get_request("/ok")) && c.read_reply(2000).status == 200;
    }));
}

// A client that stops reading its download holds the worker only for the
// send time-out, through the stream and through sendfile alike.
TEST_F(HttpServer, StalledDownloadsAreEnded) {
    kr_test::log_file log(log_info);
    http_server_settings settings;
    settings.send_timeout_ms = 500;
    const std::string big = tmp.file("big.bin");
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(f), 64 * 1024 * 1024), 0);
        std::fclose(f);
    }
    start(routes({{http_method_get, "/stream",
                   [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("application/octet-stream", std::string(64 * 1024 * 1024, 'x'));
                       resp.send();
                   }},
                  {http_method_get, "/file",
                   [big](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_file(big, false, 0, "big.bin");
                       resp.send();
                   }}}),
          settings);
    kr_test::raw_connection a, b;
    ASSERT_TRUE(a.connect(port_));
    ASSERT_TRUE(b.connect(port_));
    ASSERT_TRUE(a.send(get_request("/stream")));  // neither ever reads
    ASSERT_TRUE(b.send(get_request("/file")));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 2; }));
    EXPECT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 0; }, 10000));
    EXPECT_EQ(log.count("Error while writing on socket for IP 127.0.0.1"), 2);
}

TEST_F(HttpServer, KeptConnectionStaysOpen) {
    std::mutex m;
    std::unique_ptr<http_socket> kept;
    start(routes({{http_method_get, "/subscribe", [&](handler&, http_request_context& ctx) {
                       std::lock_guard<std::mutex> guard(m);
                       kept = ctx.take_socket();
                   }}}));
    kr_test::raw_connection c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.send(get_request("/subscribe")));
    ASSERT_TRUE(kr_test::wait_until([&] {
        std::lock_guard<std::mutex> guard(m);
        return kept != nullptr;
    }));
    {
        std::lock_guard<std::mutex> guard(m);
        http_response resp(*kept, 200);
        resp.send_body("text/plain", "pushed");
        resp.send();
        kept->finish();
    }
    auto r = c.read_reply();
    EXPECT_EQ(r.body, "pushed");
    std::lock_guard<std::mutex> guard(m);
    kept.reset();
}

// At a stop the workers' connections are shut at once: workers blocked in
// a handler's read, in the middle of a request head and in a send to a
// client that does not read all end without waiting for the deadline.
TEST_F(HttpServer, StopEndsBlockedWorkersAtOnce) {
    http_server_settings settings;
    settings.receive_timeout_ms = 0;  // reads would block for ever
    settings.head_timeout_ms = 0;
    settings.send_timeout_ms = 0;
    std::atomic<int> in_handler{0};
    start(routes({{http_method_get, "/block",
                   [&](handler&, http_request_context& ctx) {
                       ++in_handler;
                       char c;
                       ctx.socket().read(&c, 1);  // the client sends nothing more
                   }},
                  {http_method_get, "/big",
                   [&](handler&, http_request_context& ctx) {
                       ++in_handler;
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("application/octet-stream", std::string(64 * 1024 * 1024, 'x'));
                       resp.send();
                   }}}),
          settings);
    kr_test::raw_connection c, silent, slow, stalled;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.send(get_request("/block")));
    ASSERT_TRUE(stalled.connect(port_));
    ASSERT_TRUE(stalled.send(get_request("/big")));  // and never reads
    ASSERT_TRUE(kr_test::wait_until([&] { return in_handler.load() == 2; }));
    ASSERT_TRUE(silent.connect(port_));  // the accept thread waits for its first byte
    ASSERT_TRUE(slow.connect(port_));
    ASSERT_TRUE(slow.send("GET /block HTTP/1.1\r\nX-A: 1"));  // half a head
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 2; }));
    EXPECT_EQ(server_->workers_count(), 2);

    // Blocked workers that were not ended would be waited for until the
    // stop's time-out and then logged.
    kr_test::log_file log(log_info);
    server_->signal();
    server_->waitfor();
    EXPECT_FALSE(log.contains("threads not ended after timeout"));
    EXPECT_FALSE(log.contains("left to end by themselves"));
    for (auto* conn : {&c, &silent, &slow}) EXPECT_TRUE(conn->wait_closed(2000));
}

TEST_F(HttpServer, HandlersOutliveAWorkerThatIgnoresTheStop) {
    http_server_settings settings;
    settings.stop_deadline_ms = 100;
    settings.stop_grace_ms = 100;
    std::mutex m;
    std::condition_variable cv;
    bool release = false, in_handler = false;
    std::atomic<bool> destroyed{false};
    auto h = routes({{http_method_get, "/stuck", [&](handler&, http_request_context& ctx) {
                          std::unique_lock<std::mutex> guard(m);
                          in_handler = true;
                          cv.notify_all();
                          cv.wait(guard, [&] { return release; });
                          http_response resp(ctx.socket(), 200);
                          resp.send();
                      }}});
    h->destroyed = &destroyed;
    start(std::move(h), settings);
    kr_test::raw_connection c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(c.send(get_request("/stuck")));
    {
        std::unique_lock<std::mutex> guard(m);
        ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return in_handler; }));
    }
    {
        kr_test::log_file log(log_info);
        server_.reset();  // stops (gives up on the worker) and deletes the server
        EXPECT_TRUE(log.contains("1 threads still running after their connections were shut"));
    }
    EXPECT_FALSE(destroyed.load()) << "the worker still uses its handler";
    {
        std::lock_guard<std::mutex> guard(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(kr_test::wait_until([&] { return destroyed.load(); })) << "freed with the last worker";
}

// Beyond the worker cap a connection is told to come back (503 with
// Retry-After and a sentence), never reset, and served once a worker is free.
TEST_F(HttpServer, ConnectionsBeyondTheWorkerCapAreToldToComeBack) {
    kr_test::log_file log(log_info);
    http_server_settings settings;
    settings.max_workers = 1;
    start(routes({{http_method_get, "/hold",
                   [](handler&, http_request_context& ctx) {
                       char c;
                       ctx.socket().read(&c, 1);  // until the client goes
                   }},
                  {http_method_get, "/ok",
                   [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send();
                   }}}),
          settings);
    kr_test::raw_connection holder;
    ASSERT_TRUE(holder.connect(port_));
    ASSERT_TRUE(holder.send(get_request("/hold")));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 1; }));
    ASSERT_TRUE(kr_test::wait_until([&] {
        auto r = get("/ok");
        return r.status == 503 && r.header("retry-after") == "5" &&
               r.body.find("as many requests as it can") != std::string::npos &&
               log.contains("1 connections already served; answered a new one 503");
    }));
    holder.close();
    EXPECT_TRUE(kr_test::wait_until([&] { return get("/ok").status == 200; }));
}

// Routes that answer from memory are answered where the head was read, with
// no worker: also while every worker is busy. What they refuse, or fail
// at, the worker answers as for any route; an answer the client has no
// room for yet reaches it whole all the same.
TEST_F(HttpServer, MemoryRoutesNeedNoWorker) {
    http_server_settings settings;
    settings.max_workers = 1;
    settings.accept_threads = 2;
    const std::string big(8 << 20, 'b');
    const auto answer = [](http_request_context& ctx, const std::string& body) {
        http_response resp(ctx.socket(), 200);
        resp.send_body("text/plain", body);
        resp.send();
    };
    start(routes({{http_method_get, "/hold",
                   [](handler&, http_request_context& ctx) {
                       char c;
                       ctx.socket().read(&c, 1);  // until the client goes
                   }},
                  {http_method_get, "/doc", [&](handler&, http_request_context& ctx) { answer(ctx, "doc"); },
                   reading(route_right::open), true},
                  {http_method_get, "/big", [&](handler&, http_request_context& ctx) { answer(ctx, big); },
                   reading(route_right::open), true},
                  {http_method_get, "/conflict", [](handler&, http_request_context&) { throw http_exception(409); },
                   reading(route_right::open), true}}),
          settings);
    kr_test::raw_connection holder;
    ASSERT_TRUE(holder.connect(port_));
    ASSERT_TRUE(holder.send(get_request("/hold")));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 1; }));
    for (int i = 0; i < 20; ++i) {
        const kr_test::http_reply r = get("/doc");
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "doc");
        EXPECT_EQ(r.header_names(), (names{"Date", "Connection", "Content-Type", "Content-Length"}));
    }
    EXPECT_EQ(server_->workers_count(), 1);
    holder.close();
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 0; }));

    // Refused by the checks, or failed: the worker's answers. (The one
    // worker leaves the list only after it closed its connection: each
    // next request waits for that, or it would find the cap reached.)
    const auto no_worker = [&] { return kr_test::wait_until([&] { return server_->workers_count() == 0; }); };
    EXPECT_EQ(http_exchange(port_, "GET /doc HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n").status, 421);
    ASSERT_TRUE(no_worker());
    const kr_test::http_reply conflict = get("/conflict");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.body, "Error 409 - Conflict");
    ASSERT_TRUE(no_worker());
    // A body announced with the request: the worker reads it first.
    ASSERT_TRUE(kr_test::wait_until(no_worker));
    EXPECT_EQ(http_exchange(port_, "GET /doc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc").body, "doc");
    ASSERT_TRUE(no_worker());

    // Megabytes for a client that reads only later.
    kr_test::raw_connection late;
    ASSERT_TRUE(late.connect(port_));
    ASSERT_TRUE(late.send(get_request("/big")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const kr_test::http_reply r = late.read_reply();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), big.size());
    EXPECT_EQ(r.body, big);
}

// The server's answer headers are on every answer, whoever writes it: a
// route, a file and its 304, the worker's errors and 204, an answer made on
// the accept thread, the long poll's answer; once each, in the head.
TEST_F(HttpServer, EveryAnswerCarriesTheServersAnswerHeaders) {
    http_server_settings settings;
    settings.answer_headers = {{"Content-Security-Policy", "frame-ancestors 'self'"},
                               {"X-Frame-Options", "SAMEORIGIN"}};
    const std::string file = tmp.write_file("page.html", "<p>page</p>");
    http_comet_responder waiting;
    start(routes({{http_method_get, "/ok",
                   [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", "ok");
                       resp.send();
                   }},
                  {http_method_get, "/page",
                   [file](handler& h, http_request_context& ctx) { h.serve_file(ctx, file, false, 604800); }},
                  {http_method_get, "/none", [](handler&, http_request_context&) { throw http_exception(204); }},
                  {http_method_get, "/conflict",
                   [](handler&, http_request_context&) { throw http_exception(409, "not now"); }},
                  {http_method_get, "/fails", [](handler&, http_request_context&) { throw std::runtime_error("x"); }},
                  {http_method_get, "/doc",
                   [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/xml", "<doc/>");
                       resp.send();
                   },
                   reading(route_right::open), true},
                  {http_method_get, "/wait",
                   [&waiting](handler&, http_request_context& ctx) { waiting.subscribe(ctx); }}}),
          settings);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    const auto check = [](const kr_test::http_reply& r, int status) {
        EXPECT_EQ(r.status, status) << r.raw;
        int csp = 0, xfo = 0;
        for (const auto& h : r.headers) {
            if (str_utils::iequals(h.first, "Content-Security-Policy") && h.second == "frame-ancestors 'self'") ++csp;
            if (str_utils::iequals(h.first, "X-Frame-Options") && h.second == "SAMEORIGIN") ++xfo;
        }
        EXPECT_EQ(csp, 1) << r.raw;
        EXPECT_EQ(xfo, 1) << r.raw;
    };
    check(get("/ok"), 200);
    check(get("/page"), 200);
    check(get("/page", "If-Modified-Since: " + format_http_date(st.st_mtime) + "\r\n"), 304);
    check(get("/none"), 204);
    check(get("/conflict"), 409);
    check(get("/fails"), 500);
    check(get("/doc"), 200);
    check(get("/nowhere"), 404);
    check(http_exchange(port_, "GET /ok HTTP/1.1\r\nHost: elsewhere.example\r\n\r\n"), 421);
    check(http_exchange(port_, "GET /ok HTTP/1.1\r\nHost: 127.0.0.1\r\nBad header line\r\n\r\n"), 400);
    check(http_exchange(port_, "BREW /ok HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 400);

    kr_test::raw_connection poll;
    ASSERT_TRUE(poll.connect(port_));
    ASSERT_TRUE(poll.send(get_request("/wait")));
    ASSERT_TRUE(kr_test::wait_until([&] { return waiting.waiting() == 1; }));
    waiting.push("news");
    const kr_test::http_reply news = poll.read_reply();
    check(news, 200);
    EXPECT_EQ(news.body, "news");
}

// Several accept threads share the listening socket: every connection is
// served once, and the unfinished heads of all of them are counted.
TEST_F(HttpServer, AcceptThreadsShareTheConnections) {
    http_server_settings settings;
    settings.accept_threads = 3;
    settings.max_unfinished_heads = 30;
    start_ok(settings);
    std::vector<std::unique_ptr<kr_test::raw_connection>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(slow.back()->connect(port_));
        ASSERT_TRUE(slow.back()->send("GET /ok HTTP/1.1\r\nX-A: "));
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 6; }));
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i) served += get("/ok").body == "ok" ? 1 : 0;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(served.load(), 100);
    for (auto& c : slow) ASSERT_TRUE(c->send("1\r\n\r\n"));
    for (auto& c : slow) EXPECT_EQ(c->read_reply().body, "ok");
    EXPECT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 0; }));
}

TEST(FakeHttpService, RecordsRequestsAndAnswersFromItsTable) {
    kr_test::fake_http_service svc;
    svc.set_answer("GET", "/api/x", {200, {{"Content-Type", "application/json"}}, "{\"a\":1}", 0});
    svc.set_answer("POST", "/api/x?mode=full", {201, {}, "made", 0});
    auto r = http_exchange(svc.port(), get_request("/api/x?q=1", "X-Key: k\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"a\":1}");
    r = http_exchange(svc.port(), "POST /api/x?mode=full HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(http_exchange(svc.port(), get_request("/other")).status, 404);
    ASSERT_TRUE(svc.wait_for_requests(3));
    auto list = svc.requests();
    EXPECT_EQ(list[0].path, "/api/x");
    EXPECT_EQ(list[0].query, "q=1");
    EXPECT_EQ(list[0].headers["x-key"], "k");
    EXPECT_EQ(list[1].body, "abc");
    EXPECT_EQ(svc.url("/a"), "http://127.0.0.1:" + std::to_string(svc.port()) + "/a");
}

namespace {

// Grants everything but the administrator's right, as a server's policy would.
class refusing_policy : public access_policy {
public:
    void check_rights(http_request_context&, const route_access& access) override {
        ++asked;
        if (access.right == route_right::administrator) throw http_exception(401);
    }
    std::atomic<int> asked{0};
};

}  // namespace

TEST_F(HttpServer, TheHeadIsCheckedBeforeTheBodyIsRead) {
    std::atomic<int> handled{0};
    auto count = [&handled](handler&, http_request_context& ctx) {
        ++handled;
        http_response resp(ctx.socket(), 200);
        resp.send();
    };
    auto policy = std::make_unique<refusing_policy>();
    refusing_policy* rights = policy.get();
    std::vector<std::unique_ptr<handler>> list;
    list.push_back(routes({{http_method_put, "/up", count, changing(route_right::open)},
                           {http_method_put, "/admin", count, changing(route_right::administrator)}}));
    start(std::move(list), {}, std::move(policy));
    // Each refusal comes while the announced body has not been sent at all.
    const struct {
        std::string head;
        int status;
    } cases[] = {
        {"PUT /up HTTP/1.1\r\nHost: rebound.example\r\n", 421},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n", 403},
        {"PUT /admin HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401},
        {"PUT /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        kr_test::raw_connection conn;
        ASSERT_TRUE(conn.connect(port_));
        ASSERT_TRUE(conn.send(c.head + "Content-Length: 1000000\r\n\r\n"));
        EXPECT_EQ(conn.read_reply().status, c.status);
    }
    EXPECT_EQ(handled.load(), 0);
    EXPECT_EQ(rights->asked.load(), 1);  // only for the route it could reach
    // Admitted: the body is read and the route runs.
    const kr_test::http_reply r =
        http_exchange(port_, "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(handled.load(), 1);
}

// A request refused on its head (rights, Host) gets that one answer, and
// only a request that no route takes is logged as having none.
TEST_F(HttpServer, ARefusedRequestGetsOneAnswerAndNoUnroutedLine) {
    kr_test::log_file log(log_info);
    std::vector<std::unique_ptr<handler>> list;
    list.push_back(routes(
        {{http_method_get, "/admin", [](handler&, http_request_context&) {}, reading(route_right::administrator)}}));
    start(std::move(list), {}, std::make_unique<refusing_policy>());
    const struct {
        std::string head;
        int status;
    } cases[] = {
        {"GET /admin HTTP/1.1\r\nHost: 127.0.0.1\r\n", 401},
        {"GET /admin HTTP/1.1\r\nHost: rebound.example\r\n", 421},
        {"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const kr_test::http_reply r = http_exchange(port_, c.head + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos) << r.raw;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_FALSE(r.reset);
    }
    // The last request's line comes before its answer, the others' before
    // theirs: all are in the log by now.
    EXPECT_EQ(log.count("No matching handler found!"), 1) << log.text();
    EXPECT_TRUE(log.contains("No matching handler found! (Verb=GET, Path=/nothing)"));
}

// Connections still sending their head hold no worker: however many trickle,
// a whole request is served at once; beyond max_unfinished_heads the oldest
// make room.
TEST_F(HttpServer, UnfinishedHeadsHoldNoWorker) {
    http_server_settings settings;
    settings.max_workers = 4;
    settings.max_unfinished_heads = 6;
    start_ok(settings);
    std::vector<std::unique_ptr<kr_test::raw_connection>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(slow.back()->connect(port_, i % 2 == 0 ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_TRUE(slow.back()->send("GET /ok HTTP/1.1\r\nX-A: "));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == std::min(i + 1, 6); }));
    }
    EXPECT_TRUE(slow[0]->wait_closed(2000));
    EXPECT_TRUE(slow[1]->wait_closed(2000));
    EXPECT_EQ(server_->workers_count(), 0);
    // A trickled head that ends is served like any other.
    ASSERT_TRUE(slow[7]->send("1\r\n\r\n"));
    EXPECT_EQ(slow[7]->read_reply().body, "ok");
    int served = 0;
    for (int i = 0; i < 10; ++i) served += get("/ok").status == 200 ? 1 : 0;
    EXPECT_EQ(served, 10);
}

namespace {

// Lowers the descriptor limit of the process to what it uses now plus a
// few, and takes those few; restores both when destroyed.
class descriptor_drought {
public:
    descriptor_drought() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lower = saved_;
        lower.rlim_cur = static_cast<rlim_t>(highest_open() + 32);
        ::setrlimit(RLIMIT_NOFILE, &lower);
        take_all();
    }
    ~descriptor_drought() {
        for (int fd : taken_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Takes every descriptor there is again.
    void take_all() {
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            taken_.push_back(fd);
        }
    }
    // Gives one descriptor back.
    void spare_one() {
        ::close(taken_.back());
        taken_.pop_back();
    }

private:
    static int highest_open() {
        int highest = 0;
        for (int fd = 0; fd < 65536; ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
        }
        return highest;
    }
    rlimit saved_{};
    std::vector<int> taken_;
};

}  // namespace

// Out of descriptors, the accept loop neither spins nor leaves the newest
// connection queued: an unfinished head gives its descriptor up; without
// one, the newest connection is answered 503 through the spare descriptor.
TEST_F(HttpServer, ConnectionsFindingNoDescriptorAreStillAnswered) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build checks types with UBSan, which reads an object's
    // memory through a new pipe: without descriptors it reports every
    // object it has not met yet as broken.
    GTEST_SKIP() << "UBSan's type checks need descriptors";
#endif
    kr_test::log_file log(log_info);
    http_server_settings settings;
    settings.answer_headers = {{"X-Frame-Options", "SAMEORIGIN"}};
    start_ok(settings);
    kr_test::raw_connection slow, first, second;
    ASSERT_TRUE(slow.connect(port_));
    ASSERT_TRUE(slow.send("GET /ok HTTP/1.1\r\nX-A: "));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 1; }));
    kr_test::http_reply served, refused;
    {
        descriptor_drought drought;
        drought.spare_one();  // for the client's own socket
        ASSERT_TRUE(first.connect(port_));
        ASSERT_TRUE(first.send(get_request("/ok")));
        served = first.read_reply();
        EXPECT_TRUE(slow.wait_closed(2000));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 0; }));
        first.close();
        drought.take_all();  // what the two connections gave back
        drought.spare_one();
        ASSERT_TRUE(second.connect(port_));
        ASSERT_TRUE(second.send(get_request("/ok")));
        refused = second.read_reply();
    }
    EXPECT_EQ(served.body, "ok");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("X-Frame-Options"), "SAMEORIGIN");
    EXPECT_TRUE(kr_test::wait_until([&] {
        return log.contains("no descriptor left for a new connection (Too many open files); answered it 503");
    }));
    EXPECT_EQ(get("/ok").status, 200);
}

// A body beyond the in-memory buffer reserves its announced length on one
// disk budget for all bodies in flight when its head is admitted (memory
// is taken only to hand a body to its handler): bodies that trickle hold
// what they announced, as a count, and leave the rest to others. One with
// no room left is answered 503 at once, before its body, with a sentence
// and Retry-After, and served once room is back.
TEST_F(HttpServer, BodiesReserveTheirRoomWhenAdmitted) {
    http_server_settings settings;
    auto budget = std::make_shared<body_budget>(1024 * 1024);
    auto disk = std::make_shared<body_budget>(1024 * 1024);
    settings.bodies = budget;
    settings.spilled_bodies = disk;
    settings.body_pace_bytes_per_second = 0;  // the trickling bodies keep their room
    start(routes({{http_method_put, "/up",
                   [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", std::to_string(ctx.request().body.size()));
                       resp.send();
                   }}}),
          settings);
    auto upload_head = [](int length) {
        return "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    auto upload = [&](int length) { return http_exchange(port_, upload_head(length) + std::string(length, 'b')); };

    std::vector<std::unique_ptr<kr_test::raw_connection>> trickles;
    for (int i = 0; i < 6; ++i) {
        trickles.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(trickles.back()->connect(port_, "127.0.0.2"));
        ASSERT_TRUE(trickles.back()->send(upload_head(128 * 1024) + "x"));
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 6; }));
    EXPECT_EQ(server_->workers_count(), 0);
    EXPECT_EQ(disk->in_use(), 6 * 128 * 1024) << "each its announced length";
    EXPECT_EQ(budget->in_use(), 0);
    EXPECT_EQ(upload(200 * 1024).body, std::to_string(200 * 1024));
    const kr_test::http_reply refused = http_exchange(port_, upload_head(400 * 1024));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "5");
    EXPECT_NE(refused.body.find("Error 503 - Service Unavailable: "), std::string::npos) << refused.body;
    EXPECT_EQ(refused.header("Content-Length"), std::to_string(refused.body.size()));
    // Each trickling body is served whole.
    for (auto& t : trickles) {
        ASSERT_TRUE(t->send(std::string(128 * 1024 - 1, 'y')));
        EXPECT_EQ(t->read_reply().body, std::to_string(128 * 1024));
    }
    trickles.clear();
    ASSERT_TRUE(kr_test::wait_until([&] { return budget->in_use() == 0 && disk->in_use() == 0; }));
    EXPECT_EQ(upload(400 * 1024).status, 200);
}

// A client that sends part of a request and closes gets nothing carried
// out: not a request line without its line end, not a head without its
// empty line, not a body shorter than its length. Each is closed without
// an answer (or 400), and a run of them is one log line.
TEST_F(HttpServer, ARequestCutShortIsNeverCarriedOut) {
    kr_test::log_file log(log_info);
    // One run, however slowly the machine goes through it.
    const refusal_interval one_run(std::chrono::minutes(10));
    std::atomic<int> handled{0};
    auto count = [&handled](handler&, http_request_context& ctx) {
        ++handled;
        http_response resp(ctx.socket(), 200);
        resp.send();
    };
    start(routes({{http_method_delete, "/playlist", count, changing(route_right::open)},
                  {http_method_get, "/control/status", count},
                  {http_method_put, "/up", count, changing(route_right::open)}}));
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string cases[] = {
        "DELETE /playlist?title=ng",
        "DELETE /playlist?title=ng HTTP/1.1\r",
        "DELETE /playlist?title=ng HTTP/1.1\r\n" + host,
        "GET /control/status HTTP/1.1\r\n" + host,
        "GET /control/status HTTP/1.1\r\n" + host + "\r",
        "PUT /up HTTP/1.1\r\n" + host + "Content-Length: 10\r\n\r\nabc",
        "PUT /up HTTP/1.1\r\n" + host + "Content-Length: 10\r\n",
    };
    for (int round = 0; round < 3; ++round) {
        for (const std::string& c : cases) {
            SCOPED_TRACE(c);
            kr_test::raw_connection conn;
            ASSERT_TRUE(conn.connect(port_, "127.0.0." + std::to_string(2 + round)));
            ASSERT_TRUE(conn.send(c));
            ::shutdown(conn.fd(), SHUT_WR);
            const kr_test::http_reply r = conn.read_reply();
            EXPECT_FALSE(r.timed_out);
            EXPECT_TRUE(r.raw.empty() || r.status == 400) << r.raw;
        }
    }
    // A body that the client stops sending once told to go on.
    kr_test::raw_connection told;
    ASSERT_TRUE(told.connect(port_));
    ASSERT_TRUE(told.send("PUT /up HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
    const kr_test::http_reply continued = [&] {
        char buf[64];
        const ssize_t n = ::recv(told.fd(), buf, sizeof buf, 0);
        return kr_test::parse_http_reply(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0));
    }();
    EXPECT_EQ(continued.status, 100);
    ASSERT_TRUE(told.send("abc"));
    ::shutdown(told.fd(), SHUT_WR);
    EXPECT_TRUE(told.wait_closed());

    // The accept thread writes the line once it has closed the connection.
    const std::string refused = "Request refused: the connection closed before the request was whole";
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains(refused); })) << log.text();
    EXPECT_EQ(handled.load(), 0);
    EXPECT_FALSE(log.contains("No matching handler found!"));
    EXPECT_EQ(log.count(refused), 1) << log.text();
    // A whole request is carried out.
    EXPECT_EQ(http_exchange(port_, "DELETE /playlist?title=ng HTTP/1.1\r\n" + host + "\r\n").status, 200);
    EXPECT_EQ(handled.load(), 1);
}

// Lines that readers in front of the server could take otherwise (RFC 9112
// sections 2.2, 3 and 5.2) are refused before anything runs: a bare CR, a
// folded header line, a request line of other than three words and another
// HTTP version. Bare LF line ends are served.
TEST_F(HttpServer, LenientLinesAreRefused) {
    std::atomic<int> handled{0};
    start(routes({{http_method_any, "/*",
                   [&handled](handler&, http_request_context& ctx) {
                       ++handled;
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", ctx.request().body);
                       resp.send();
                   },
                   changing(route_right::open)}}));
    const std::string smuggled = "GET /inner HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\rContent-Length: " + std::to_string(smuggled.size()) +
             "\r\n\r\n" + smuggled,
         400},
        {"POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length:\r\n " + std::to_string(smuggled.size()) + "\r\n\r\n" +
             smuggled,
         400},
        {"GET /a HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n", 505},
        {"GET /a HTTP/1.1 extra\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"GET /a\r\nHost: 127.0.0.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const kr_test::http_reply r = http_exchange(port_, c.request);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos) << "one answer";
    }
    EXPECT_EQ(handled.load(), 0);
    EXPECT_EQ(http_exchange(port_, "POST /a HTTP/1.0\nHost: 127.0.0.1\nContent-Length: 2\n\nok").body, "ok");
}

// A route that takes smaller bodies than the server refuses a longer one
// from its announced length: before "100 Continue", before a byte of it is
// kept, with a sentence that says how much it takes.
TEST_F(HttpServer, ARouteRefusesALongerBodyFromItsLength) {
    std::atomic<int> handled{0};
    http_server_settings settings;
    auto budget = std::make_shared<body_budget>(64 * 1024 * 1024);
    settings.bodies = budget;
    test_handler::route small{http_method_put, "/small",
                              [&handled](handler&, http_request_context& ctx) {
                                  ++handled;
                                  http_response resp(ctx.socket(), 200);
                                  resp.send_body("text/plain", std::to_string(ctx.request().body.size()));
                                  resp.send();
                              },
                              changing(route_right::open)};
    small.max_body_bytes = 1024;
    start(routes({small}), settings);
    const std::string head = "PUT /small HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const std::string expect : {"Expect: 100-continue\r\n", ""}) {
        SCOPED_TRACE(expect);
        kr_test::raw_connection c;
        ASSERT_TRUE(c.connect(port_));
        ASSERT_TRUE(c.send(head + expect + "Content-Length: 16000000\r\n\r\n" + (expect.empty() ? "xyz" : "")));
        const kr_test::http_reply r = c.read_reply(5000);
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
        EXPECT_NE(r.body.find("at most 1024 bytes"), std::string::npos) << r.body;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(budget->in_use(), 0);
    }
    EXPECT_EQ(handled.load(), 0);
    EXPECT_EQ(http_exchange(port_, head + "Content-Length: 1024\r\n\r\n" + std::string(1024, 'x')).body, "1024");
}

namespace {

// Reads one answer up to the end its Content-Length gives, without waiting
// for the close (as a client that goes on at once does): its status, or 0
// when the connection ended first (a reset among them).
int read_answer(int fd, std::size_t& body_bytes) {
    std::string got;
    char buf[65536];
    std::size_t head_end = std::string::npos, total = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = got.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const kr_test::http_reply head = kr_test::parse_http_reply(got.substr(0, head_end + 4));
                total = head_end + 4 + std::stoul("0" + head.header("Content-Length"));
            }
        }
        if (head_end != std::string::npos && got.size() >= total) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got.append(buf, static_cast<std::size_t>(n));
    }
    body_bytes = total - head_end - 4;
    return kr_test::parse_http_reply(got.substr(0, head_end + 4)).status;
}

}  // namespace

// A client on the home network that keeps as many requests in flight as
// its share of connections, each on a connection its answer closes, and
// connects again as soon as it has read an answer, is always served: the
// slot of a connection is free once its answer has come. (Each answer is
// large: the server gives memory back after it, as after a big listing.)
TEST_F(HttpServer, AClientKeepingItsShareInFlightIsAlwaysServed) {
    if (pt::parked_threads::instance().parked_count() > 0) {
        GTEST_SKIP() << "needs a process of its own: worker threads of earlier tests are parked";
    }
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    http_server_settings settings;
    settings.max_connections_per_client = 4;
    const std::string big(1 << 20, 'b');
    start(routes({{http_method_get, "/big",
                   [&big](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", big);
                       resp.send();
                   }}}),
          settings);
    std::atomic<int> served{0}, failed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < settings.max_connections_per_client; ++i) {
        clients.emplace_back([&] {
            for (int n = 0; n < 50; ++n) {
                kr_test::raw_connection c;
                std::size_t bytes = 0;
                const bool sent =
                    c.connect(port_, kr_test::own_network_namespace::address) && c.send(get_request("/big"));
                if (sent && read_answer(c.fd(), bytes) == 200 && bytes == big.size()) {
                    ++served;
                } else {
                    ++failed;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(served.load(), 4 * 50);
}

// HEAD only reads: a route that changes state is never run for it (nor a
// handler that does), whatever its declared method; the answer is 405 with
// the methods the path takes and no body. A route that reads answers HEAD
// as its GET.
TEST_F(HttpServer, HeadRunsNoRouteThatChangesState) {
    std::atomic<int> ran{0};
    auto run = [&ran](handler&, http_request_context& ctx) {
        ++ran;
        http_response resp(ctx.socket(), 200);
        resp.send_body("text/plain", "done");
        resp.send();
    };
    auto reads = [](handler&, http_request_context& ctx) {
        http_response resp(ctx.socket(), 200);
        resp.send_body("text/plain", "state");
        resp.send();
    };
    auto policy = std::make_unique<refusing_policy>();
    auto h = routes({{http_method_get, "/act", run, changing(route_right::open)},
                     {http_method_put, "/act", run, changing(route_right::open)},
                     {http_method_delete, "/act", run, changing(route_right::open)},
                     {http_method_any, "/relay", run, changing(route_right::open)},
                     {http_method_get, "/admin/act", run, changing(route_right::administrator)},
                     {http_method_get, "/state", reads, reading(route_right::open)}});
    h->match = [](const http_request& r) { return r.path == "/handled"; };
    h->on_process = [&ran](http_request_context& ctx) {
        ++ran;
        http_response resp(ctx.socket(), 200);
        resp.send();
    };
    std::vector<std::unique_ptr<handler>> list;
    list.push_back(std::move(h));
    start(std::move(list), {}, std::move(policy));

    const std::string all = "GET, POST, PUT, PATCH, DELETE, NOTIFY, SUBSCRIBE, UNSUBSCRIBE";
    const struct {
        std::string target, headers;
        int status;
        std::string allow;
    } cases[] = {
        {"/act", "", 405, "GET, PUT, DELETE"},
        {"/act?x=1", "X-Requested-With: XMLHttpRequest\r\n", 405, "GET, PUT, DELETE"},
        // No proof of its page is asked: nothing runs.
        {"/act", "User-Agent: Mozilla/5.0\r\nSec-Fetch-Site: cross-site\r\n", 405, "GET, PUT, DELETE"},
        {"/relay", "", 405, all},
        // The rights come first: a client without them learns nothing more
        // (a handler's requests need the administrator's by default).
        {"/admin/act", "", 401, ""},
        {"/handled", "", 401, ""},
        {"/state", "", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.headers);
        const kr_test::http_reply r =
            http_exchange(port_, "HEAD " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Allow"), c.allow);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.raw.find("HTTP/1.1", 1), std::string::npos) << r.raw;
    }
    EXPECT_EQ(http_exchange(port_, "HEAD /state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").header("Content-Length"), "5");
    EXPECT_EQ(ran.load(), 0);
    // The other methods run.
    EXPECT_EQ(get("/act").body, "done");
    EXPECT_EQ(http_exchange(port_, "DELETE /act HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 200);
    EXPECT_EQ(ran.load(), 2);
}

// Requests that fail the same way are logged once every 10 s, with their
// number; each kind (status and route) has its line.
TEST_F(HttpServer, RequestErrorsAreLoggedOncePerKind) {
    kr_test::log_file log(log_info);
    start(routes({{http_method_get, "/bad", [](handler&, http_request_context&) { throw http_exception(400); }},
                  {http_method_get, "/gone", [](handler&, http_request_context&) { throw http_exception(404); }},
                  {http_method_put, "/change", [](handler&, http_request_context&) {}, changing(route_right::open)}}));
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(get("/bad?n=" + std::to_string(i)).status, 400);
        EXPECT_EQ(get("/gone").status, 404);
        EXPECT_EQ(http_exchange(port_,
                                "PUT /change HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\n"
                                "Sec-Fetch-Site: cross-site\r\n\r\n")
                      .status,
                  403);
    }
    // Each line is written before its answer: all are in the log by now.
    EXPECT_EQ(log.count("Error while processing"), 3) << log.text();
    EXPECT_EQ(log.count("Error while processing /bad?n=0 : Error 400 - Bad Request"), 1);
    EXPECT_EQ(log.count("Error while processing /gone : Error 404 - Not Found"), 1);
    EXPECT_EQ(log.count("Error while processing /change : Error 403 - Forbidden"), 1);
    // The next line of a kind, once its 10 s are over, gives the number in
    // between (http/refusal_log.h, whose own test waits for it).
}

// No refusal goes uncounted: a run of them that ends is counted once its
// interval is over, without another request, and a stop writes what is
// still pending. As at home: the server on an address of the local network,
// asked by several hosts, for paths that are not there and for a route that
// fails.
TEST_F(HttpServer, EveryRefusedRequestIsCounted) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    const std::string own = kr_test::own_network_namespace::address;
    const std::vector<std::string> hosts = {own, "10.99.0.7", "10.99.0.8"};
    for (std::size_t i = 1; i < hosts.size(); ++i) ASSERT_TRUE(net.add_address(hosts[i]));
    kr_test::log_file log(log_info);
    const auto run = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const bool missing = i % 2 == 0;
            kr_test::raw_connection conn;
            ASSERT_TRUE(conn.connect(port_, hosts[i % hosts.size()], own));
            ASSERT_TRUE(conn.send("GET " + std::string(missing ? "/missing/" : "/bad?n=") + std::to_string(i) +
                                  " HTTP/1.1\r\nHost: " + own + ":" + std::to_string(port_) + "\r\n\r\n"));
            ASSERT_EQ(conn.read_reply().status, missing ? 404 : 400);
        }
    };
    const std::string missing = "No matching handler found!";
    const std::string bad = "Error 400 - Bad Request";
    const auto start_server = [&] {
        start(routes({{http_method_get, "/bad", [](handler&, http_request_context&) { throw http_exception(400); }}}));
    };

    {
        // A run that ends (an interval shorter than 10 s, so as not to wait).
        const refusal_interval quick(std::chrono::milliseconds(500));
        start_server();
        run(0, 200);
        EXPECT_TRUE(kr_test::wait_until([&] {
            const std::string text = log.text();
            return kr_test::refusals_reported(text, missing) == 100 && kr_test::refusals_reported(text, bad) == 100;
        })) << log.text();
        server_->signal();
        server_->waitfor();
    }

    // 300 refusals, then the stop, with the 10 s of every server.
    start_server();
    run(1000, 1600);
    server_->signal();
    server_->waitfor();
    EXPECT_EQ(kr_test::refusals_reported(log.text(), missing), 100 + 300) << log.text();
    EXPECT_EQ(kr_test::refusals_reported(log.text(), bad), 100 + 300) << log.text();
}

// A request target in absolute form (RFC 9112 section 3.2.2) is served as
// its path, and its authority decides, as the Host header would, whether
// the request is for this server (the authority replaces the Host). As at
// home: the server on an address of the local network.
TEST_F(HttpServer, AbsoluteFormTargetsAreServedByTheirPath) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    std::string seen;
    std::mutex seen_lock;
    start(routes({{http_method_get, "/doc",
                   [&](handler&, http_request_context& ctx) {
                       {
                           std::lock_guard<std::mutex> guard(seen_lock);
                           const auto& query = ctx.request().get_query_params();
                           const auto x = query.find("x");
                           seen = ctx.request().path + " " + (x == query.end() ? std::string() : x->second) + " " +
                                  ctx.get_host();
                       }
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", "doc");
                       resp.send();
                   }},
                  {http_method_get, "/", [](handler&, http_request_context& ctx) {
                       http_response resp(ctx.socket(), 200);
                       resp.send_body("text/plain", "root");
                       resp.send();
                   }}}));
    const std::string own = std::string(kr_test::own_network_namespace::address) + ":" + std::to_string(port_);
    // What the route saw: path, query parameter x and the host.
    const struct {
        std::string target, host;
        int status;
        std::string body, seen;
    } cases[] = {
        {"http://" + own + "/doc?x=1", "Host: " + own + "\r\n", 200, "doc", "/doc 1 " + own},
        {"HTTP://" + own + "/doc?x=2", "", 200, "doc", "/doc 2 " + own},
        {"https://localhost/doc?x=3", "", 200, "doc", "/doc 3 localhost"},
        // The authority stands for the Host, whatever Host says.
        {"http://" + own + "/doc?x=4", "Host: rebound.example\r\n", 200, "doc", "/doc 4 " + own},
        {"http://rebound.example/doc", "Host: " + own + "\r\n", 421, "", ""},
        {"http://rebound.example:" + std::to_string(port_) + "/missing", "", 421, "", ""},
        {"http://" + own, "", 200, "root", ""},
        {"http://" + own + "?x=5", "", 200, "root", ""},
        // No plain host.
        {"http:///doc", "", 400, "", ""},
        {"http://user@" + own + "/doc", "", 400, "", ""},
        {"http://" + own + "/doc#part", "", 400, "", ""},
        // Not an absolute form: looked up as it is.
        {"ftp://" + own + "/doc", "", 404, "", ""},
        {"/doc?x=6", "Host: " + own + "\r\n", 200, "doc", "/doc 6 " + own},
    };
    const std::string clients[] = {kr_test::own_network_namespace::address, "10.99.0.7"};
    ASSERT_TRUE(net.add_address(clients[1]));
    for (const std::string& from : clients) {
        for (const auto& c : cases) {
            SCOPED_TRACE(from + " " + c.target + " " + c.host);
            kr_test::raw_connection conn;
            ASSERT_TRUE(conn.connect(port_, from, kr_test::own_network_namespace::address));
            ASSERT_TRUE(conn.send("GET " + c.target + " HTTP/1.1\r\n" + c.host + "\r\n"));
            const kr_test::http_reply r = conn.read_reply();
            EXPECT_EQ(r.status, c.status);
            if (c.status != 200) continue;
            EXPECT_EQ(r.body, c.body);
            std::lock_guard<std::mutex> guard(seen_lock);
            if (!c.seen.empty()) {
                EXPECT_EQ(seen, c.seen);
            }
        }
    }
}
