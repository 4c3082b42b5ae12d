// Request bodies from clients that stall, trickle or never send them, on a
// real server on 127.0.0.1 (other loopback addresses stand for other
// hosts): a body is gathered before a worker is used, within a budget that
// keeps room for other hosts and for small bodies, at a floor rate; and a
// flood of connections leaves descriptors to the rest of the process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/body_budget.h"
#include "http/handler.h"
#include "http/handler_route.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "runtime/ipaddress.h"
#include "tests/http/test_http_server.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// Bytes of a body that tell where they stand in it.
std::string body_bytes(std::size_t size) {
    std::string b(size, '\0');
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return b;
}

// PUT /up answers the size of the body it got, "ok" when its bytes are the
// ones body_bytes makes, and what the body budget held meanwhile.
class upload_handler : public handler {
public:
    explicit upload_handler(std::shared_ptr<body_budget> budget) : budget_(std::move(budget)) {}
    std::string root() const override { return ""; }
    void register_routes(std::vector<handler_route>& list) override {
        list.emplace_back(
            http_method_put, "/up",
            [this](http_request_context& ctx) {
                const std::string& body = ctx.request().body;
                const std::string text = std::to_string(body.size()) +
                                         (body == body_bytes(body.size()) ? " ok " : " bad ") +
                                         std::to_string(budget_->in_use());
                http_response resp(ctx.socket(), 200);
                resp.send_body("text/plain", text);
                resp.send();
            },
            this, changing(route_right::open));
        // The same with an answer of a mebibyte after the line (a client
        // reads it to its Content-Length), and work done after the answer
        // (as a handler that tidies up once it has answered).
        list.emplace_back(
            http_method_put, "/up-large",
            [](http_request_context& ctx) {
                const std::string& body = ctx.request().body;
                http_response resp(ctx.socket(), 200);
                resp.send_body("text/plain", std::to_string(body.size()) + "\n" + std::string(MiB, ' '));
                resp.send();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            },
            this, changing(route_right::open));
    }

private:
    std::shared_ptr<body_budget> budget_;
};

std::string upload_head(int64_t length) {
    return "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

uint32_t address(const char* text) { return pt::ipaddress(::inet_addr(text)).ldata; }

class RequestBodies : public ::testing::Test {
protected:
    void TearDown() override { server_.reset(); }

    void start(http_server_settings settings, std::shared_ptr<body_budget> budget = nullptr) {
        budget_ = budget ? budget : std::make_shared<body_budget>(64 * MiB);
        settings.bodies = budget_;
        server_ = std::make_unique<kr_test::test_http_server>(settings);
        server_->add_handler(std::make_unique<upload_handler>(budget_));
        ASSERT_TRUE(server_->bind(kr_test::free_ports()));
        port_ = static_cast<uint16_t>(server_->get_port());
        server_->start();
    }
    // A whole upload of `size` bytes from the address.
    kr_test::http_reply upload(std::size_t size, const std::string& from = "127.0.0.1") {
        kr_test::raw_connection c;
        if (!c.connect(port_, from)) return {};
        c.send(upload_head(static_cast<int64_t>(size)) + body_bytes(size));
        return c.read_reply();
    }
    // A connection from the address that sent the head of an upload of
    // `length` bytes and the first `sent` of them.
    std::unique_ptr<kr_test::raw_connection> started_upload(const std::string& from, int64_t length, std::size_t sent) {
        auto c = std::make_unique<kr_test::raw_connection>();
        EXPECT_TRUE(c->connect(port_, from));
        c->send(upload_head(length) + body_bytes(sent));
        return c;
    }

    std::shared_ptr<body_budget> budget_;
    std::unique_ptr<kr_test::test_http_server> server_;
    uint16_t port_ = 0;
};

// Whether something to read (or the close) comes within the time.
bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

// Heads that announce a body which does not come hold no worker: with every
// one of the few workers' worth of them waiting, other clients' requests
// with bodies are served, and a waiting one is served once its body comes,
// whole and counted once in the budget.
TEST_F(RequestBodies, BodiesStillToComeHoldNoWorker) {
    http_server_settings settings;
    settings.max_workers = 2;
    start(settings);
    std::vector<std::unique_ptr<kr_test::raw_connection>> waiting;
    for (int i = 0; i < 20; ++i) waiting.push_back(started_upload(i % 2 ? "127.0.0.2" : "127.0.0.3", 60000, 0));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 20; }));
    EXPECT_EQ(server_->workers_count(), 0);
    // (Each after the last worker has gone: two at most.)
    const auto no_worker = [&] { return server_->workers_count() == 0; };
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(kr_test::wait_until(no_worker));
        EXPECT_EQ(upload(1000).body.substr(0, 7), "1000 ok");
    }

    // A body that comes in parts: 1 MiB, gathered before the worker starts.
    auto big = started_upload("127.0.0.4", MiB, 300 * KiB);
    ASSERT_TRUE(kr_test::wait_until([&] { return budget_->in_use_by(address("127.0.0.4")) == MiB; }));
    EXPECT_TRUE(kr_test::wait_until(no_worker));
    ASSERT_TRUE(big->send(body_bytes(MiB).substr(300 * KiB)));
    // The waiting bodies hold their lengths (20 x 60000) besides.
    EXPECT_EQ(big->read_reply().body, "1048576 ok " + std::to_string(MiB + 20 * 60000))
        << "the body's memory is counted once";

    const std::string rest = body_bytes(60000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kr_test::wait_until(no_worker));
        ASSERT_TRUE(waiting[i]->send(rest));
        EXPECT_EQ(waiting[i]->read_reply().body.substr(0, 8), "60000 ok");
    }
    waiting.clear();
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0; }));
}

// A body that comes slower than the floor rate after its first window is
// answered 408 and closed, whether it stalls after a fast start or never
// comes; one that keeps above the floor is served however long it takes.
TEST_F(RequestBodies, BodiesBelowTheFloorRateAreAnswered408) {
    kr_test::log_file log(log_info);
    http_server_settings settings;
    settings.body_floor_window_ms = 300;
    settings.body_floor_bytes_per_second = 2000;                    // 600 bytes a window
    settings.answer_headers = {{"X-Frame-Options", "SAMEORIGIN"}};  // every answer carries them, a 408 too
    start(settings);
    const struct {
        const char* name;
        std::size_t at_once;
        std::size_t trickle;  // bytes every 50 ms
        int status;
    } cases[] = {
        {"fast, then a byte now and then", 50000, 1, 408},
        {"never sent", 0, 0, 408},
        {"slow but above the floor", 0, 1000, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t length = 60000;
        auto conn = started_upload("127.0.0.2", static_cast<int64_t>(length), c.at_once);
        const std::string rest = body_bytes(length).substr(c.at_once);
        std::size_t sent = 0;
        // Far past the two windows the slow ones may have, within what the
        // served one needs.
        for (int step = 0; step < 200 && !readable(conn->fd(), 50); ++step) {
            const std::size_t n = std::min(c.trickle, rest.size() - sent);
            if (n > 0 && !conn->send(rest.substr(sent, n))) break;
            sent += n;
        }
        const kr_test::http_reply r = conn->read_reply();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN");
        if (c.status == 200) {
            EXPECT_EQ(r.body.substr(0, 8), "60000 ok");
        }
    }
    EXPECT_TRUE(
        log.contains("HTTP server Browsing: answered 408 to 1 connection(s) whose request body came too slowly"));
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && server_->unfinished_heads() == 0; }));
}

// One host's bodies together hold at most its share of the budget: its
// second stalled upload is refused (503), and another host's upload of the
// same size still fits.
TEST_F(RequestBodies, OneHostHoldsOnlyItsShareOfTheBudget) {
    start({}, std::make_shared<body_budget>(3 * MiB, 0, 3 * MiB / 2));
    auto first = started_upload("127.0.0.2", MiB, MiB - 1);
    ASSERT_TRUE(kr_test::wait_until([&] { return budget_->in_use_by(address("127.0.0.2")) == MiB; }));
    auto second = started_upload("127.0.0.2", MiB, MiB - 1);
    EXPECT_EQ(second->read_reply().status, 503);
    EXPECT_EQ(budget_->in_use_by(address("127.0.0.2")), MiB);
    EXPECT_EQ(upload(MiB, "127.0.0.3").body, "1048576 ok 2097152");
    first.reset();
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0; }));
}

// Large bodies cannot take the reserve kept for small ones: with large
// uploads holding all they may, a small body (a setting changed) is still
// served, and another large one is refused.
TEST_F(RequestBodies, SmallBodiesHaveAReserve) {
    start({}, std::make_shared<body_budget>(MiB + 256 * KiB, 256 * KiB));
    auto large = started_upload("127.0.0.2", MiB, MiB - 1);
    ASSERT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == MiB; }));
    auto more = started_upload("127.0.0.4", 256 * KiB, 200 * KiB);
    EXPECT_EQ(more->read_reply().status, 503);
    EXPECT_EQ(upload(60000, "127.0.0.3").body.substr(0, 8), "60000 ok");
    EXPECT_EQ(upload(100 * KiB, "127.0.0.3").status, 503);
}

// When the waiting connections are too many, one host's flood closes its
// own oldest ones, never another host's single slow request.
TEST_F(RequestBodies, AFloodMakesRoomFromItsOwnConnections) {
    http_server_settings settings;
    settings.max_unfinished_heads = 4;
    start(settings);
    kr_test::raw_connection other;
    ASSERT_TRUE(other.connect(port_, "127.0.0.3"));
    ASSERT_TRUE(other.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n"));  // half a head
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 1; }));
    std::vector<std::unique_ptr<kr_test::raw_connection>> flood;
    for (int i = 0; i < 10; ++i) {
        // Half heads, and heads whose body does not come.
        flood.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(flood.back()->connect(port_, "127.0.0.2"));
        ASSERT_TRUE(flood.back()->send(i % 2 ? upload_head(60000) : "PUT /up HTTP/1.1\r\n"));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == std::min(i + 2, 4); }));
    }
    ASSERT_TRUE(other.send("Content-Length: 3\r\n\r\n" + body_bytes(3)));
    EXPECT_EQ(other.read_reply().body.substr(0, 4), "3 ok");
    EXPECT_TRUE(flood.front()->wait_closed(2000));
    EXPECT_FALSE(readable(flood.back()->fd(), 0)) << "the newest of the flood still waits";
}

namespace {

// What comes on the connection until `bytes` have come, the server closed,
// or the time passed.
std::string first_bytes(int fd, std::size_t bytes, int timeout_ms = 10000) {
    std::string got;
    char buf[4096];
    while (got.size() < bytes && readable(fd, timeout_ms)) {
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, bytes - got.size()), 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

// A body whose end is in doubt is refused with its own answer and the
// connection closed, whatever the client still sends; the handler never
// sees it, and the log says why.
TEST_F(RequestBodies, FramingInDoubtIsAnsweredAndClosed) {
    kr_test::log_file log(log_info);
    start({});
    const struct {
        std::string request;
        int status;
        const char* logged;
    } cases[] = {
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400,
         "two Content-Length headers"},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3abc\r\n\r\nabc", 400,
         "a Content-Length that is not a number"},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         400, "Content-Length together with Transfer-Encoding"},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 411,
         "a chunked body, without its Content-Length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        kr_test::raw_connection conn;
        ASSERT_TRUE(conn.connect(port_));
        ASSERT_TRUE(conn.send(c.request));
        const kr_test::http_reply r = conn.read_reply();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_FALSE(r.timed_out) << "closed after the answer";
        EXPECT_FALSE(r.reset);
        EXPECT_TRUE(log.contains(std::string("Request refused: ") + c.logged));
    }
    EXPECT_FALSE(log.contains("Unknown Error"));
    EXPECT_EQ(upload(3).body.substr(0, 4), "3 ok");
}

// A client that waits for "100 Continue" before it sends its body gets it
// once the request is admitted, with room in the budget; a refused one gets
// its final answer instead, and sends nothing.
TEST_F(RequestBodies, AWaitingClientIsToldToContinueOnceAdmitted) {
    start({}, std::make_shared<body_budget>(MiB));
    const std::string expect = "Expect: 100-continue\r\n";
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";

    kr_test::raw_connection admitted;
    ASSERT_TRUE(admitted.connect(port_));
    ASSERT_TRUE(admitted.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + expect + "Content-Length: 60000\r\n\r\n"));
    EXPECT_EQ(first_bytes(admitted.fd(), continue_line.size()), continue_line);
    ASSERT_TRUE(admitted.send(body_bytes(60000)));
    const kr_test::http_reply done = admitted.read_reply();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body.substr(0, 8), "60000 ok");

    const struct {
        std::string head;
        int status;
    } refused[] = {
        {"PUT /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + expect + "Content-Length: 60000\r\n\r\n", 404},
        {"PUT /up HTTP/1.1\r\nHost: elsewhere.example\r\n" + expect + "Content-Length: 60000\r\n\r\n", 421},
        // More than the budget has room for: refused before a byte is sent.
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + expect + "Content-Length: 2000000\r\n\r\n", 503},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.head);
        kr_test::raw_connection conn;
        ASSERT_TRUE(conn.connect(port_));
        ASSERT_TRUE(conn.send(c.head));
        const kr_test::http_reply r = conn.read_reply();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
    }
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0; }));
}

// A flood of requests refused for one reason is one log line, not one a
// request.
TEST_F(RequestBodies, ARunOfRefusalsIsLoggedOnce) {
    kr_test::log_file log(log_info);
    start({}, std::make_shared<body_budget>(MiB));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(started_upload("127.0.0.2", 2 * MiB, 1100 * KiB)->read_reply().status, 503);
    }
    EXPECT_EQ(log.count("Request refused: request bodies over their memory budget"), 1);
    EXPECT_EQ(upload(1000).body.substr(0, 7), "1000 ok");
}

namespace {

// A client socket bound to a local address, on a descriptor number above
// the limit that the test lowers later (a lowered limit leaves descriptors
// above it open): the client's descriptors are not the server's.
class high_client {
public:
    high_client(const char* from, int at) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, at);
        ::close(fd);
    }
    ~high_client() { ::close(fd_); }
    bool connect_and_send(uint16_t port, const std::string& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What came until the server closed (or 10 s passed).
    std::string reply() {
        std::string got;
        char buf[4096];
        while (readable(fd_, 10000)) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int fd_ = -1;
};

// The descriptor limit that leaves `free` numbers unused below it.
int limit_leaving(int free) {
    int fd = 0;
    for (; free > 0; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0) --free;
    }
    return fd;
}

}  // namespace

// Connections waiting for their bodies never take the descriptors kept for
// the rest of the process: with more of them than descriptors, files can
// still be opened, and a new request is still served.
TEST_F(RequestBodies, WaitingConnectionsLeaveTheDescriptorReserve) {
    kr_test::log_file log(log_info);
    start({});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowered = limit_leaving(64);
    const int high = lowered + 16;
    if (saved.rlim_cur < static_cast<rlim_t>(high + 200)) GTEST_SKIP() << "descriptor limit too low";
    std::vector<std::unique_ptr<high_client>> flood;
    for (int i = 0; i < 150; ++i) {
        const std::string from = "127.0.1." + std::to_string(1 + i % 10);  // 15 each
        flood.push_back(std::make_unique<high_client>(from.c_str(), high + i));
    }
    high_client legitimate("127.0.0.1", high + 190);
    rlimit lower = saved;
    lower.rlim_cur = static_cast<rlim_t>(lowered);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lower), 0);

    for (auto& c : flood) c->connect_and_send(port_, upload_head(60000));
    ASSERT_TRUE(kr_test::wait_until([&] {
        return log.contains("only the descriptors kept for the rest of the process are left") &&
               server_->unfinished_heads() >= 20;
    }));
    EXPECT_EQ(server_->workers_count(), 0);
    // What the rest of the process can still open.
    std::vector<int> opened;
    for (int i = 0; i < 8; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        opened.push_back(fd);
    }
    const std::size_t could_open = opened.size();
    for (int fd : opened) ::close(fd);
    const bool sent = legitimate.connect_and_send(port_, upload_head(3) + "abc");
    const std::string answer = sent ? legitimate.reply() : std::string();
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(could_open, 8u);
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
}

// A client told "100 Continue" is a client whose body is served: the whole
// length is taken from the budget (and its host's share) when the head is
// admitted, so that the body its host's other uploads leave no room for is
// answered 503 at once, with a sentence and Retry-After, and never asked
// for.
TEST_F(RequestBodies, ContinueIsAPromise) {
    start({}, std::make_shared<body_budget>(4 * MiB, 0, 3 * MiB / 2));
    const std::string head =
        "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 614400\r\n\r\n";
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    std::vector<std::unique_ptr<kr_test::raw_connection>> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(uploads.back()->connect(port_, "127.0.0.2"));
        ASSERT_TRUE(uploads.back()->send(head));
    }
    int told = 0, refused = 0;
    for (auto& u : uploads) {
        const std::string first = first_bytes(u->fd(), continue_line.size());
        if (first == continue_line) {
            ++told;
            ASSERT_TRUE(u->send(body_bytes(614400)));
            const kr_test::http_reply r = u->read_reply();
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.substr(0, 9), "614400 ok");
            continue;
        }
        ++refused;
        const kr_test::http_reply r = kr_test::parse_http_reply(first + u->read_reply().raw);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_NE(r.body.find("Error 503 - Service Unavailable: "), std::string::npos) << r.body;
    }
    EXPECT_EQ(told, 2);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0; }));
}

namespace {

// Reads one answer to the end its Content-Length gives, without waiting for
// the close (as a client that goes on at once does): its status, 0 when the
// connection ended first.
int read_answer(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const std::size_t head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const kr_test::http_reply head = kr_test::parse_http_reply(got.substr(0, head_end + 4));
            if (got.size() >= head_end + 4 + std::stoul("0" + head.header("Content-Length"))) return head.status;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return 0;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// A client that sends its next upload as soon as it has read the answer to
// the last finds its host's share of the budget free again: a body's share
// goes back before the answer to it goes out, whatever the handler does
// after its answer.
TEST_F(RequestBodies, BackToBackUploadsFindTheirShareFree) {
    start({}, std::make_shared<body_budget>(8 * MiB, 0, MiB));
    const std::string request = "PUT /up-large HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(MiB) +
                                "\r\n\r\n" + body_bytes(MiB);
    int served = 0;
    for (int i = 0; i < 20; ++i) {
        kr_test::raw_connection c;
        ASSERT_TRUE(c.connect(port_, "127.0.0.2"));
        c.send(request);
        served += read_answer(c.fd()) == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, 20);
}
