// Request bodies from clients that stall, trickle or never send them, on a
// real server on 127.0.0.1 (other loopback addresses stand for other
// hosts): a body is gathered before a worker is used, in memory when small
// and in a temporary file otherwise, its room settled before a byte of it
// is read, at a floor rate from the start; and a flood of connections
// leaves descriptors to the rest of the process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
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
#include "http/http_socket.h"
#include "runtime/ipaddress.h"
#include "tests/http/test_http_server.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/support/on_this_computer.h"
#include "tests/support/ports.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"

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
        // The same, holding the body until let go (a handler that takes its
        // time).
        list.emplace_back(
            http_method_put, "/hold",
            [this](http_request_context& ctx) {
                {
                    std::unique_lock<std::mutex> guard(lock_);
                    ++holding_;
                    let_go_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; });
                }
                http_response resp(ctx.socket(), 200);
                resp.send_body("text/plain", std::to_string(ctx.request().body.size()));
                resp.send();
            },
            this, changing(route_right::open));
        // A long poll's keeper: takes the connection and answers later.
        list.emplace_back(
            http_method_get, "/keep",
            [this](http_request_context& ctx) {
                std::unique_ptr<http_socket> socket = ctx.take_socket();
                std::lock_guard<std::mutex> guard(lock_);
                kept_.push_back(std::move(socket));
            },
            this, reading(route_right::open));
    }

    std::size_t kept() {
        std::lock_guard<std::mutex> guard(lock_);
        return kept_.size();
    }
    int holding() {
        std::lock_guard<std::mutex> guard(lock_);
        return holding_;
    }
    void let_go() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        let_go_.notify_all();
    }

private:
    std::shared_ptr<body_budget> budget_;
    std::mutex lock_;
    std::condition_variable let_go_;
    int holding_ = 0;
    bool released_ = false;
    std::vector<std::unique_ptr<http_socket>> kept_;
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
        // A disk budget of the test's own (the process's figures) unless
        // the test gives one.
        if (settings.spilled_bodies == body_budget::spill_process()) {
            settings.spilled_bodies =
                std::make_shared<body_budget>(body_budget::spill_bytes, body_budget::spill_per_client);
        }
        disk_ = settings.spilled_bodies;
        server_ = std::make_unique<kr_test::test_http_server>(settings);
        auto uploads = std::make_unique<upload_handler>(budget_);
        uploads_ = uploads.get();
        server_->add_handler(std::move(uploads));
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

    std::shared_ptr<body_budget> budget_;  // of the bodies being handled
    std::shared_ptr<body_budget> disk_;    // reserved by bodies in files
    upload_handler* uploads_ = nullptr;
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

    // A body that comes in parts: 1 MiB, gathered in its file before the
    // worker starts, its room on the disk reserved when it was admitted;
    // it takes memory only once its worker reads it.
    auto big = started_upload("127.0.0.4", MiB, 300 * KiB);
    ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use_by(address("127.0.0.4")) == MiB; }));
    EXPECT_TRUE(kr_test::wait_until(no_worker));
    EXPECT_EQ(budget_->in_use(), 0);
    ASSERT_TRUE(big->send(body_bytes(MiB).substr(300 * KiB)));
    // The waiting bodies sent nothing and hold no memory.
    EXPECT_EQ(big->read_reply().body, "1048576 ok " + std::to_string(MiB)) << "the body's memory is counted once";

    const std::string rest = body_bytes(60000);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(kr_test::wait_until(no_worker));
        ASSERT_TRUE(waiting[i]->send(rest));
        EXPECT_EQ(waiting[i]->read_reply().body.substr(0, 8), "60000 ok");
    }
    waiting.clear();
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && disk_->in_use() == 0; }));
}

// A body that comes slower than the floor rate is answered 408 and closed,
// whether it stalls after a fast start or never comes; one that keeps
// above the floor is served however long it takes.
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
    // The accept thread writes the line once it has answered.
    EXPECT_TRUE(kr_test::wait_until([&] {
        return log.contains("HTTP server Browsing: answered 408 to 1 connection(s) whose request body came too slowly");
    })) << log.text();
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && server_->unfinished_heads() == 0; }));
}

// One host's bodies together reserve at most its share of the disk: its
// third upload is refused at once, before its body, with a sentence and
// Retry-After, while another host's upload of the same size is served;
// and its own are served once they have come, the refused one too once
// its host's room is back.
TEST_F(RequestBodies, OneHostReservesOnlyItsShareOfTheDisk) {
    http_server_settings settings;
    settings.spilled_bodies = std::make_shared<body_budget>(64 * MiB, 2 * MiB);
    start(settings);
    auto first = started_upload("127.0.0.2", MiB, MiB - 1);
    auto second = started_upload("127.0.0.2", MiB, MiB - 1);
    ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use_by(address("127.0.0.2")) == 2 * MiB; }));
    const kr_test::http_reply third = started_upload("127.0.0.2", MiB, 0)->read_reply();
    EXPECT_EQ(third.status, 503);
    EXPECT_EQ(third.header("Retry-After"), "5");
    EXPECT_NE(third.body.find("as many uploads as it can hold"), std::string::npos) << third.body;
    EXPECT_EQ(upload(MiB, "127.0.0.3").body.substr(0, 10), "1048576 ok");
    ASSERT_TRUE(first->send(body_bytes(MiB).substr(MiB - 1)));
    EXPECT_EQ(first->read_reply().body.substr(0, 10), "1048576 ok");
    ASSERT_TRUE(second->send(body_bytes(MiB).substr(MiB - 1)));
    EXPECT_EQ(second->read_reply().body.substr(0, 10), "1048576 ok");
    EXPECT_EQ(upload(MiB, "127.0.0.2").body.substr(0, 10), "1048576 ok") << "served again once room is back";
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && disk_->in_use() == 0; }));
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
        const char* sentence;  // "": an answer without a body
    } cases[] = {
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400,
         "two Content-Length headers", ""},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3abc\r\n\r\nabc", 400,
         "a Content-Length that is not a number", ""},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         400, "Content-Length together with Transfer-Encoding", ""},
        {"PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 411,
         "a chunked body, without its Content-Length",
         "Error 411 - Length Required: a request body is taken here only with a Content-Length that gives its size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        kr_test::raw_connection conn;
        ASSERT_TRUE(conn.connect(port_));
        ASSERT_TRUE(conn.send(c.request));
        const kr_test::http_reply r = conn.read_reply();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        if (*c.sentence == '\0') {
            EXPECT_EQ(r.body, "");
        } else {
            EXPECT_EQ(r.body.find(c.sentence), 0u) << r.body;
        }
        EXPECT_FALSE(r.timed_out) << "closed after the answer";
        EXPECT_FALSE(r.reset);
        EXPECT_TRUE(log.contains(std::string("Request refused: ") + c.logged));
    }
    EXPECT_FALSE(log.contains("Unknown Error"));
    EXPECT_EQ(upload(3).body.substr(0, 4), "3 ok");
}

// A client that waits for "100 Continue" before it sends its body gets it
// once the request is admitted and its room settled; a refused one gets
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
    http_server_settings settings;
    settings.spilled_bodies = std::make_shared<body_budget>(MiB);
    start(settings, std::make_shared<body_budget>(MiB));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(started_upload("127.0.0.2", 2 * MiB, 1100 * KiB)->read_reply().status, 503);
    }
    EXPECT_EQ(log.count("Request refused: request bodies over their budget"), 1);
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

// Connections waiting for their bodies, and the files of their bodies,
// never take the descriptors kept for the rest of the process: with more
// of them than descriptors, files can still be opened, and a new request
// is still served.
TEST_F(RequestBodies, WaitingConnectionsLeaveTheDescriptorReserve) {
    kr_test::log_file log(log_info);
    start({});
    // Its collector sized under the descriptor limit as it was (an answer
    // comes once the accept thread runs).
    ASSERT_EQ(upload(3).status, 200);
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

    // Half of them with bodies that go to files (a descriptor each more).
    for (std::size_t i = 0; i < flood.size(); ++i) flood[i]->connect_and_send(port_, upload_head(i % 2 ? MiB : 60000));
    // (A generous bound: 150 connections under a sanitizer on a busy machine.)
    ASSERT_TRUE(kr_test::wait_until(
        [&] {
            return log.contains("only the descriptors kept for the rest of the process are left") &&
                   server_->unfinished_heads() >= 20;
        },
        60000))
        << server_->unfinished_heads() << " heads waiting; log:\n"
        << log.text();
    // No connection waits on a worker (one that answers a refusal ends).
    EXPECT_TRUE(kr_test::wait_until([&] { return server_->workers_count() == 0; }, 60000));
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

// A client told "100 Continue" is a client whose body is served: with its
// host's other uploads holding all the memory its share allows, the body
// goes on in a file and is served all the same, never refused for room.
TEST_F(RequestBodies, ContinueIsAPromise) {
    start({}, std::make_shared<body_budget>(4 * MiB, 3 * MiB / 2));
    const std::string head =
        "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 614400\r\n\r\n";
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    std::vector<std::unique_ptr<kr_test::raw_connection>> uploads;
    for (int i = 0; i < 3; ++i) {
        uploads.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(uploads.back()->connect(port_, "127.0.0.2"));
        ASSERT_TRUE(uploads.back()->send(head));
        EXPECT_EQ(first_bytes(uploads.back()->fd(), continue_line.size()), continue_line);
    }
    // All bodies sent before any is answered.
    for (auto& u : uploads) ASSERT_TRUE(u->send(body_bytes(614400)));
    for (auto& u : uploads) {
        const kr_test::http_reply r = u->read_reply();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.substr(0, 9), "614400 ok");
    }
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
    start({}, std::make_shared<body_budget>(8 * MiB, MiB));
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

// What a head only announces holds no memory (a body in a file reserves
// its length on the disk, a count within its host's share): hosts that
// announce large bodies and trickle them, heads that wait for "100
// Continue", and many connections that announce a small body and send a
// byte of it leave room for another host's upload and for small bodies;
// each of them is served once its body has come.
TEST_F(RequestBodies, AnnouncedBytesThatDoNotComeHoldNoRoom) {
    // 8 MiB of memory for bodies being handled, 2.5 MiB for one address.
    const auto budget = [] { return std::make_shared<body_budget>(8 * MiB, 5 * MiB / 2); };
    const std::string expect = "Expect: 100-continue\r\n";
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    struct waiting_body {
        std::unique_ptr<kr_test::raw_connection> connection;
        std::size_t length;
        std::size_t sent;
    };
    const struct {
        const char* name;
        int hosts;           // 127.0.0.2 on
        int per_host;        // connections of each
        std::size_t length;  // announced
        std::size_t sent;    // of it
        bool expects_continue;
        std::size_t upload;  // then another host's upload
    } cases[] = {
        {"hosts trickling large bodies", 3, 1, 2 * MiB, 10 * KiB, false, 2 * MiB},
        {"heads waiting to continue", 3, 2, MiB, 0, true, 2 * MiB},
        {"many small bodies with a byte", 8, 16, 64 * KiB, 1, false, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({}, budget());
        std::vector<waiting_body> waiting;
        for (int h = 0; h < c.hosts; ++h) {
            const std::string from = "127.0.0." + std::to_string(2 + h);
            for (int i = 0; i < c.per_host; ++i) {
                auto conn = std::make_unique<kr_test::raw_connection>();
                ASSERT_TRUE(conn->connect(port_, from));
                const std::string head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                         (c.expects_continue ? expect : "") +
                                         "Content-Length: " + std::to_string(c.length) + "\r\n\r\n";
                ASSERT_TRUE(conn->send(head + body_bytes(c.sent)));
                if (c.expects_continue) {
                    EXPECT_EQ(first_bytes(conn->fd(), continue_line.size()), continue_line);
                }
                waiting.push_back({std::move(conn), c.length, c.sent});
            }
        }
        const std::size_t count = waiting.size();
        EXPECT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == static_cast<int>(count); }))
            << "every one admitted and waiting";
        EXPECT_EQ(budget_->in_use(), 0) << "no memory counted for what only comes";
        EXPECT_EQ(upload(c.upload, "127.0.0.9").body.substr(0, std::to_string(c.upload).size() + 3),
                  std::to_string(c.upload) + " ok");
        // And each waiting body is served once it has come.
        for (auto& w : waiting) {
            const std::string all = body_bytes(w.length);
            w.connection->send(all.substr(w.sent));
            EXPECT_EQ(w.connection->read_reply().body.substr(0, std::to_string(w.length).size() + 3),
                      std::to_string(w.length) + " ok");
        }
        waiting.clear();
        EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && disk_->in_use() == 0; }));
        server_.reset();
    }
}

// A connection that a keeper takes (a long poll) answers past the stream,
// late or never: what its body held goes back as the keeper takes it.
TEST_F(RequestBodies, AKeptConnectionGivesItsBodyRoomBack) {
    start({});
    kr_test::raw_connection poll;
    ASSERT_TRUE(poll.connect(port_, "127.0.0.2"));
    ASSERT_TRUE(poll.send("GET /keep HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(MiB) +
                          "\r\n\r\n" + body_bytes(MiB)));
    ASSERT_TRUE(kr_test::wait_until([&] { return uploads_->kept() == 1; }));
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0; }, 1000));
    EXPECT_EQ(budget_->in_use_by(address("127.0.0.2")), 0);
}

// A body beyond the in-memory buffer goes to a temporary file as it comes,
// its whole length reserved on the disk when its head is admitted, and
// holds no memory until its worker reads it once for its handler; a body
// within the buffer stays in memory. Each is served with every byte as
// sent, and both budgets are empty again afterwards.
TEST_F(RequestBodies, BodiesBeyondTheBufferGoToAFileAsTheyCome) {
    start({});
    const struct {
        const char* name;
        std::size_t length;
        int64_t reserved;
    } cases[] = {
        {"within the buffer", static_cast<std::size_t>(body_budget::small_body_bytes), 0},
        {"just beyond it", static_cast<std::size_t>(body_budget::small_body_bytes) + 1,
         body_budget::small_body_bytes + 1},
        {"3 MiB", 3 * MiB, 3 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = started_upload("127.0.0.2", static_cast<int64_t>(c.length), c.length / 2);
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 1; }));
        EXPECT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == c.reserved; }));
        EXPECT_EQ(budget_->in_use(), 0);
        ASSERT_TRUE(conn->send(body_bytes(c.length).substr(c.length / 2)));
        EXPECT_EQ(conn->read_reply().body, std::to_string(c.length) + " ok " + std::to_string(c.reserved));
        EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && disk_->in_use() == 0; }));
    }
}

// A body with no room (its host's or the server's disk budget is full, no
// temporary file can be made) is answered 503 before a byte of it is read,
// with a sentence and Retry-After, never a reset nor "100 Continue"; once
// room is back, the same upload is served.
TEST_F(RequestBodies, BodiesWithoutRoomAreToldToComeBack) {
    const struct {
        const char* name;
        int64_t disk;
        int64_t per_client;
        const char* folder;
        const char* sentence;
        const char* reason;  // in the problem details the pages ask for
    } cases[] = {
        {"disk budget full", 2 * MiB, 0, "", "as many uploads as it can hold", "upload_room"},
        {"host's share full", 64 * MiB, 3 * MiB / 2, "", "as many uploads as it can hold", "upload_room"},
        {"no temporary file", 64 * MiB, 0, "/nonexistent-folder/", "could not keep the body", "body_not_kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_server_settings settings;
        settings.spilled_bodies = std::make_shared<body_budget>(c.disk, c.per_client);
        settings.spill_folder = c.folder;
        settings.body_pace_bytes_per_second = 0;  // the body that holds the room keeps it
        start(settings);
        // An upload that has not finished holds its room.
        auto held = started_upload("127.0.0.2", 3 * MiB / 2, 40 * KiB);
        if (*c.folder == '\0') {
            ASSERT_TRUE(kr_test::wait_until(
                [&] { return server_->unfinished_heads() == 1 && disk_->in_use() == 3 * MiB / 2; }));
        }
        kr_test::raw_connection refused;
        ASSERT_TRUE(refused.connect(port_, c.per_client > 0 ? "127.0.0.2" : "127.0.0.3"));
        // (Beyond what bodies kept in memory take, for the one that needs a file.)
        const int64_t length = *c.folder == '\0' ? MiB : 2 * MiB;
        ASSERT_TRUE(refused.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                                 std::to_string(length) + "\r\n\r\n"));
        const kr_test::http_reply r = refused.read_reply();
        EXPECT_EQ(r.status, 503);
        EXPECT_FALSE(r.reset);
        EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_NE(r.body.find("Error 503 - Service Unavailable: "), std::string::npos) << r.body;
        EXPECT_NE(r.body.find(c.sentence), std::string::npos) << r.body;
        // The pages ask for problem details: the same refusal, named.
        kr_test::raw_connection asked;
        ASSERT_TRUE(asked.connect(port_, c.per_client > 0 ? "127.0.0.2" : "127.0.0.3"));
        ASSERT_TRUE(
            asked.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*, application/problem+json\r\n"
                       "Content-Length: " +
                       std::to_string(length) + "\r\n\r\n"));
        const kr_test::http_reply named = asked.read_reply();
        EXPECT_EQ(named.status, 503);
        EXPECT_EQ(named.header("Retry-After"), "5");
        EXPECT_EQ(named.header("Content-Type"), "application/problem+json");
        EXPECT_NE(named.body.find(std::string("\"reason\":\"") + c.reason + "\""), std::string::npos) << named.body;
        EXPECT_NE(named.body.find(c.sentence), std::string::npos) << named.body;
        if (*c.folder == '\0') {
            ASSERT_TRUE(held->send(body_bytes(3 * MiB / 2).substr(40 * KiB)));
            EXPECT_EQ(held->read_reply().body.substr(0, 10), "1572864 ok");
            EXPECT_EQ(upload(MiB, "127.0.0.2").body.substr(0, 10), "1048576 ok") << "served again once room is back";
        }
        held.reset();
        EXPECT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == 0; }));
        server_.reset();
    }
}

// A body whose temporary file the full disk refuses, at its first bytes
// or as they come after "100 Continue", is answered 507 with a
// sentence and the reason disk_full, never with Retry-After: waiting makes
// no room on the disk, so the pages do not send it again by themselves.
// Nothing of it is kept, its room in the budget goes back, and once the
// disk has room the same upload is served.
TEST_F(RequestBodies, BodiesAFullDiskRefusesAreAnswered507) {
    kr_test::small_disk disk(8 * MiB);
    ASSERT_EQ(disk.failure(), "");
    http_server_settings settings;
    settings.spill_folder = disk.root();
    start(settings);  // (its collector, which writes the files, sees the disk)
    ASSERT_TRUE(disk.fill());
    const int64_t length = 2 * MiB;  // beyond what bodies kept in memory take
    const std::string problem = "Accept: */*, application/problem+json\r\n";
    const struct {
        const char* name;
        std::string headers;
        bool continued;  // the body sent once its room is reserved
    } cases[] = {
        {"bytes with the head", "", false},
        {"told to continue first", "Expect: 100-continue\r\n", true},
        {"asking for problem details", problem, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kr_test::raw_connection conn;
        ASSERT_TRUE(conn.connect(port_, "127.0.0.2"));
        const std::string head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                 "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        if (c.continued) {
            const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
            ASSERT_TRUE(conn.send(head));
            EXPECT_EQ(first_bytes(conn.fd(), continue_line.size()), continue_line);
            ASSERT_TRUE(conn.send(body_bytes(static_cast<std::size_t>(length))));
        } else {
            ASSERT_TRUE(conn.send(head + body_bytes(static_cast<std::size_t>(length))));
        }
        const kr_test::http_reply r = conn.read_reply();
        EXPECT_EQ(r.status, 507);
        EXPECT_FALSE(r.reset);
        EXPECT_EQ(r.header("Retry-After"), "");
        if (c.headers == problem) {
            EXPECT_EQ(r.header("Content-Type"), "application/problem+json");
            EXPECT_NE(r.body.find("\"reason\":\"disk_full\""), std::string::npos) << r.body;
        } else {
            EXPECT_NE(r.body.find("Error 507 - Insufficient Storage: the server's disk is full; "), std::string::npos)
                << r.body;
        }
        EXPECT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == 0 && budget_->in_use() == 0; }));
    }
    disk.make_room();
    EXPECT_EQ(upload(static_cast<std::size_t>(length), "127.0.0.2").body.substr(0, 10), "2097152 ok");
}

namespace {

// The answer of a connection whose first bytes were read already.
kr_test::http_reply reply_after(const std::string& first, kr_test::raw_connection& c) {
    return kr_test::parse_http_reply(first + c.read_reply().raw);
}

}  // namespace

// A client told "100 Continue" is served, however many uploads its host
// sends at once: beyond the room its host may reserve, an upload is
// refused before its body (503, a sentence, Retry-After, no "100
// Continue"), never after it.
TEST_F(RequestBodies, ContinueIsAPromiseBeyondTheHostsShare) {
    http_server_settings settings;
    settings.spilled_bodies = std::make_shared<body_budget>(64 * MiB, 5 * MiB / 2);
    start(settings, std::make_shared<body_budget>(64 * MiB, 3 * MiB / 2));
    const std::string head =
        "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(MiB) +
        "\r\n\r\n";
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    constexpr int count = 6;
    std::vector<std::unique_ptr<kr_test::raw_connection>> uploads;
    std::vector<std::string> first(count);
    for (int i = 0; i < count; ++i) {
        uploads.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(uploads.back()->connect(port_, "127.0.0.2"));
        ASSERT_TRUE(uploads.back()->send(head));
        first[i] = first_bytes(uploads.back()->fd(), continue_line.size());
    }
    // Every body told to continue is sent before any is answered.
    int continued = 0;
    for (int i = 0; i < count; ++i) {
        if (first[i] != continue_line) continue;
        ++continued;
        ASSERT_TRUE(uploads[i]->send(body_bytes(MiB)));
    }
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        if (first[i] == continue_line) {
            const kr_test::http_reply r = uploads[i]->read_reply();
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body.substr(0, 10), "1048576 ok");
        } else {
            const kr_test::http_reply r = reply_after(first[i], *uploads[i]);
            EXPECT_EQ(r.status, 503);
            EXPECT_EQ(r.header("Retry-After"), "5");
            EXPECT_NE(r.body.find("as many uploads as it can hold"), std::string::npos) << r.body;
        }
    }
    EXPECT_EQ(continued, 2) << "as many as its host's share of the disk holds";
    EXPECT_TRUE(kr_test::wait_until([&] { return budget_->in_use() == 0 && disk_->in_use() == 0; }));
}

// Many connections from several hosts that announce small bodies, send
// half of each and go on slowly hold memory bounded by the connections,
// never room that others need: another host's small request and its
// larger upload are served at once, and each half-sent body once it has
// come.
TEST_F(RequestBodies, HalfSentSmallBodiesRefuseNobody) {
    start({}, std::make_shared<body_budget>(4 * MiB, 3 * MiB / 2));
    const std::size_t small = static_cast<std::size_t>(body_budget::small_body_bytes);
    std::vector<std::unique_ptr<kr_test::raw_connection>> half;
    for (int h = 1; h <= 4; ++h) {
        for (int i = 0; i < 16; ++i) {
            half.push_back(started_upload("127.0.1." + std::to_string(h), static_cast<int64_t>(small), small / 2 + 1));
        }
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 64; }));
    EXPECT_EQ(upload(1000, "127.0.0.3").body.substr(0, 7), "1000 ok");
    EXPECT_EQ(upload(60000, "127.0.0.3").body.substr(0, 8), "60000 ok");
    EXPECT_EQ(upload(2 * MiB, "127.0.0.4").body.substr(0, 10), "2097152 ok");
    const std::string rest = body_bytes(small).substr(small / 2 + 1);
    for (auto& c : half) ASSERT_TRUE(c->send(rest));
    for (auto& c : half) EXPECT_EQ(c->read_reply().body.substr(0, 8), "65536 ok");
}

// Large bodies paused short of their end hold no memory that another
// host's upload needs: it is served at once. And announced bytes that do
// not come are cut by the floor rate in the first window already.
TEST_F(RequestBodies, PausedBodiesRefuseNobodyAndAreCutInTheirFirstWindow) {
    {
        SCOPED_TRACE("paused short of their end");
        start({}, std::make_shared<body_budget>(4 * MiB, 3 * MiB / 2));
        std::vector<std::unique_ptr<kr_test::raw_connection>> paused;
        for (int h = 1; h <= 4; ++h) paused.push_back(started_upload("127.0.1." + std::to_string(h), MiB, MiB - 1));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 4; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // their bytes are in
        EXPECT_EQ(upload(MiB, "127.0.0.9").body.substr(0, 10), "1048576 ok");
        for (auto& c : paused) ASSERT_TRUE(c->send(body_bytes(MiB).substr(MiB - 1)));
        for (auto& c : paused) EXPECT_EQ(c->read_reply().body.substr(0, 10), "1048576 ok");
        server_.reset();
    }
    {
        SCOPED_TRACE("paused in the first window");
        http_server_settings settings;
        settings.body_floor_window_ms = 2000;  // 2048 bytes a window at the usual floor
        start(settings);
        const auto started = std::chrono::steady_clock::now();
        auto paused = started_upload("127.0.0.2", MiB, 1000);
        const kr_test::http_reply r = paused->read_reply(8000);
        EXPECT_EQ(r.status, 408);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000))
            << "cut at the end of its first window";
        EXPECT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == 0; })) << "its reservation given back";
    }
}

// A body that has come waits for the memory to be read for its handler
// while other bodies being handled hold it, and is served once they give
// it back: never refused for room after it was sent.
TEST_F(RequestBodies, ABodyThatCameWaitsForMemoryToBeHandled) {
    start({}, std::make_shared<body_budget>(3 * MiB / 2));
    kr_test::raw_connection held;
    ASSERT_TRUE(held.connect(port_, "127.0.0.2"));
    ASSERT_TRUE(held.send("PUT /hold HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(MiB) +
                          "\r\n\r\n" + body_bytes(MiB)));
    ASSERT_TRUE(kr_test::wait_until([&] { return uploads_->holding() == 1; }));
    auto waiting = std::async(std::launch::async, [&] { return upload(MiB, "127.0.0.3"); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout) << "it waits";
    uploads_->let_go();
    EXPECT_EQ(waiting.get().body.substr(0, 10), "1048576 ok");
    EXPECT_EQ(held.read_reply().body, "1048576");
}

// A cleaner of old temporary files that removes the server's private
// folder takes nothing away: the next body that needs a file makes it
// again. When no file can be made there at all, such bodies are refused
// before they are sent (one log line for a run of them), and served again
// once the folder can be made.
TEST_F(RequestBodies, BodiesOutliveTheirTemporaryFolder) {
    kr_test::log_file log(log_info);
    start({});
    const std::string folder = temp_folder();
    EXPECT_EQ(upload(2 * MiB).body.substr(0, 10), "2097152 ok");
    ASSERT_TRUE(delete_folder_tree(folder));
    EXPECT_EQ(upload(2 * MiB, "127.0.0.2").body.substr(0, 10), "2097152 ok");
    ASSERT_TRUE(folder_exists(folder)) << "made again";

    // Something else where the folder was.
    ASSERT_TRUE(delete_folder_tree(folder));
    const std::string in_the_way = without_trailing_separator(folder);
    const int blocker = ::open(in_the_way.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(blocker, 0);
    ::close(blocker);
    for (int i = 0; i < 3; ++i) {
        const kr_test::http_reply r = started_upload("127.0.0.2", 2 * MiB, 0)->read_reply();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_NE(r.body.find("could not keep the body"), std::string::npos) << r.body;
    }
    EXPECT_EQ(log.count("Request refused: no temporary file for a request body"), 1);
    ::unlink(in_the_way.c_str());
    EXPECT_EQ(upload(2 * MiB, "127.0.0.2").body.substr(0, 10), "2097152 ok");
    EXPECT_EQ(upload(1000, "127.0.0.2").body.substr(0, 7), "1000 ok");
}

// A body beyond what the server takes is refused from its announced
// length: 413 with a sentence that names the bound, before a byte of it is
// read and without "100 Continue".
TEST_F(RequestBodies, ABodyOverTheBoundIsAnswered413) {
    kr_test::log_file log(log_info);
    start({});
    for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
        SCOPED_TRACE(expect);
        kr_test::raw_connection c;
        ASSERT_TRUE(c.connect(port_));
        ASSERT_TRUE(c.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" + expect + "Content-Length: 200000000\r\n\r\n"));
        const kr_test::http_reply r = c.read_reply(5000);
        EXPECT_EQ(r.status, 413);
        EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
        EXPECT_NE(r.body.find("at most 16777216 bytes"), std::string::npos) << r.body;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    }
    EXPECT_EQ(log.count("Request refused: a body larger than the server takes"), 1);
    EXPECT_EQ(budget_->in_use() + disk_->in_use(), 0);
    EXPECT_EQ(upload(1000).body.substr(0, 7), "1000 ok");
}

namespace {

// Whether the status line of an answer has come on the connection (without
// reading it).
bool answered(int fd) {
    char peek[16];
    return readable(fd, 0) && ::recv(fd, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The server on this computer's home-network address, its clients on other
// hosts of the segment.
class RequestBodiesAtHome : public kr_test::on_this_computer<RequestBodies> {
protected:
    std::vector<std::string> more_addresses() const override {
        return {"10.99.0.2", "10.99.0.3", "10.99.0.4", "10.99.0.5", "10.99.0.6"};
    }
};

// Sends the bytes at about `per_second` (a client on a home network), all
// of them, waiting for room; false when the connection failed first (a
// reset, a broken pipe).
bool send_at(int fd, const std::string& bytes, int64_t per_second) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t block = 64 * KiB;
    for (std::size_t sent = 0; sent < bytes.size();) {
        std::this_thread::sleep_until(started +
                                      std::chrono::microseconds(static_cast<int64_t>(sent) * 1000000 / per_second));
        const ssize_t n = ::send(fd, bytes.data() + sent, std::min(block, bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Room on the disk that bodies hold is room they use: when another host's
// upload finds no room, bodies of other hosts that fall behind the pace
// give theirs up, those that sent nothing first, answered 408 with a
// sentence; the upload is then admitted, told to continue when it waits
// for that, and served. Bodies that keep the pace keep their room: the
// upload is then told to come back (503, Retry-After) before its body.
// A host whose body gave its room up is served again once it sends.
TEST_F(RequestBodies, SlowBodiesGiveTheirRoomToAnotherHostsUpload) {
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    constexpr std::size_t length = 2 * MiB;
    const struct {
        const char* name;
        std::size_t sent_by_first;   // of the two bodies that hold all the room
        std::size_t sent_by_second;  // (from 127.0.0.2 and 127.0.0.3)
        bool expects_continue;       // the other host's upload
        int status;                  // of that upload
        int gives_up;                // which holder is answered 408 (0: none)
    } cases[] = {
        {"neither sent anything", 0, 0, true, 200, 1},
        {"the second sent nothing", 40 * KiB, 0, true, 200, 2},
        {"without Expect", 40 * KiB, 0, false, 200, 2},
        {"both keep the pace", length - 1, length - 1, true, 503, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_server_settings settings;
        settings.spilled_bodies = std::make_shared<body_budget>(2 * length, 2 * length);
        settings.body_pace_bytes_per_second = 10000;  // 40 KiB keep it for 4 s, a body sent whole for minutes
        settings.body_pace_grace_ms = 100;
        settings.body_room_wait_ms = 3000;      // past the grace, whatever the load
        settings.body_floor_window_ms = 60000;  // the floor cuts none of them meanwhile
        start(settings);
        // The first admitted first.
        std::unique_ptr<kr_test::raw_connection> holders[2];
        holders[0] = started_upload("127.0.0.2", length, c.sent_by_first);
        ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == static_cast<int64_t>(length); }));
        holders[1] = started_upload("127.0.0.3", length, c.sent_by_second);
        ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == static_cast<int64_t>(2 * length); }));

        kr_test::raw_connection other;
        ASSERT_TRUE(other.connect(port_, "127.0.0.9"));
        const std::string head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                 std::string(c.expects_continue ? "Expect: 100-continue\r\n" : "") +
                                 "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        ASSERT_TRUE(other.send(head));
        kr_test::http_reply r;
        if (c.expects_continue) {
            const std::string first = first_bytes(other.fd(), continue_line.size());
            if (first == continue_line) {
                ASSERT_TRUE(other.send(body_bytes(length)));
                r = other.read_reply();
            } else {
                r = reply_after(first, other);
            }
        } else {
            ASSERT_TRUE(other.send(body_bytes(length)));
            r = other.read_reply();
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(r.reset);
        if (c.status == 200) {
            EXPECT_EQ(r.body.substr(0, 10), "2097152 ok");
        } else {
            EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);
            EXPECT_EQ(r.header("Retry-After"), "5");
            EXPECT_NE(r.body.find("as many uploads as it can hold"), std::string::npos) << r.body;
        }
        for (int h = 0; h < 2; ++h) {
            SCOPED_TRACE(h + 1);
            if (c.gives_up == h + 1) {
                const kr_test::http_reply cut = holders[h]->read_reply();
                EXPECT_EQ(cut.status, 408);
                EXPECT_NE(cut.body.find("while another upload waited for its room"), std::string::npos) << cut.body;
            } else {
                EXPECT_FALSE(answered(holders[h]->fd())) << "keeps its room";
                const std::size_t sent = h == 0 ? c.sent_by_first : c.sent_by_second;
                ASSERT_TRUE(holders[h]->send(body_bytes(length).substr(sent)));
                EXPECT_EQ(holders[h]->read_reply().body.substr(0, 10), "2097152 ok");
            }
        }
        if (c.gives_up > 0) {
            const std::string host = c.gives_up == 1 ? "127.0.0.2" : "127.0.0.3";
            EXPECT_EQ(upload(length, host).body.substr(0, 10), "2097152 ok") << "served again";
        }
        EXPECT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == 0; }));
        server_.reset();
    }
}

// A body told to continue, or one coming at its pace, is never closed to
// make room for other connections, however many hosts each hold a slow
// head: the flood's heads make room, and the body is served once it has
// come.
TEST_F(RequestBodies, AnUploadUnderwayIsNeverClosedForOtherConnections) {
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    const struct {
        const char* name;
        bool expects_continue;
        std::size_t sent;  // before the flood
    } cases[] = {
        {"told to continue, nothing sent yet", true, 0},
        {"told to continue, half sent", true, MiB / 2},
        {"sent at its pace without Expect", false, MiB / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_server_settings settings;
        settings.max_unfinished_heads = 4;
        settings.body_pace_bytes_per_second = 10000;
        settings.body_floor_window_ms = 60000;  // the floor cuts none of them meanwhile
        start(settings);
        kr_test::raw_connection up;
        ASSERT_TRUE(up.connect(port_, "127.0.0.9"));
        ASSERT_TRUE(up.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            std::string(c.expects_continue ? "Expect: 100-continue\r\n" : "") +
                            "Content-Length: " + std::to_string(MiB) + "\r\n\r\n"));
        if (c.expects_continue) {
            ASSERT_EQ(first_bytes(up.fd(), continue_line.size()), continue_line);
        }
        ASSERT_TRUE(up.send(body_bytes(MiB).substr(0, c.sent)));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 1; }));
        // Twelve hosts, one slow head each: as many waiting as the upload.
        std::vector<std::unique_ptr<kr_test::raw_connection>> flood;
        for (int i = 0; i < 12; ++i) {
            flood.push_back(std::make_unique<kr_test::raw_connection>());
            ASSERT_TRUE(flood.back()->connect(port_, "127.0.1." + std::to_string(i + 1)));
            ASSERT_TRUE(flood.back()->send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
            ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == std::min(i + 2, 4); }));
        }
        EXPECT_TRUE(flood.front()->wait_closed(2000)) << "the flood made room from its own";
        EXPECT_FALSE(answered(up.fd()));
        ASSERT_TRUE(up.send(body_bytes(MiB).substr(c.sent)));
        const kr_test::http_reply r = up.read_reply();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body.substr(0, 10), "1048576 ok");
        flood.clear();
        server_.reset();
    }
}

// A body of up to a mebibyte is kept in memory as it comes while the
// collecting memory has room for it: it needs no temporary file (served
// where none can be made) and still reserves its length on the disk
// budget. A larger one, or one that finds that memory full, goes to a
// file as before.
TEST_F(RequestBodies, BodiesOfUpToAMebibyteNeedNoFileWhileMemoryHasRoom) {
    const struct {
        const char* name;
        int64_t memory;  // for collecting bodies
        std::size_t length;
        int status;  // where no file can be made
    } cases[] = {
        {"a mebibyte", 4 * MiB, static_cast<std::size_t>(MiB), 200},
        {"128 KiB", 4 * MiB, 128 * KiB, 200},
        {"beyond a mebibyte", 4 * MiB, static_cast<std::size_t>(MiB) + 1, 503},
        {"no room in that memory", MiB / 2, static_cast<std::size_t>(MiB), 503},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_server_settings settings;
        settings.spill_folder = "/nonexistent-folder/";
        settings.collected_bodies = std::make_shared<body_budget>(c.memory);
        start(settings);
        auto conn = started_upload("127.0.0.2", static_cast<int64_t>(c.length), c.length / 2);
        if (c.status == 200) {
            EXPECT_TRUE(kr_test::wait_until([&] {
                return disk_->in_use() == static_cast<int64_t>(c.length) &&
                       settings.collected_bodies->in_use() == static_cast<int64_t>(c.length);
            })) << "reserved on the disk, held in memory";
            ASSERT_TRUE(conn->send(body_bytes(c.length).substr(c.length / 2)));
        }
        const kr_test::http_reply r = conn->read_reply();
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body.substr(0, std::to_string(c.length).size() + 3), std::to_string(c.length) + " ok");
        } else {
            EXPECT_NE(r.body.find("could not keep the body"), std::string::npos) << r.body;
        }
        EXPECT_TRUE(kr_test::wait_until([&] {
            return disk_->in_use() == 0 && settings.collected_bodies->in_use() == 0 && budget_->in_use() == 0;
        }));
        server_.reset();
    }
}

// Bodies that may not be closed stay within the connections the server
// holds: with every place taken by uploads told to continue, another
// upload is told to come back (503, Retry-After) before its body, and is
// served once one of them has come.
TEST_F(RequestBodies, ContinuedBodiesStayWithinTheConnectionsHeld) {
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string head =
        "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 60000\r\n\r\n";
    http_server_settings settings;
    settings.max_unfinished_heads = 4;
    settings.body_floor_window_ms = 60000;  // the floor cuts none of them meanwhile
    start(settings);
    std::vector<std::unique_ptr<kr_test::raw_connection>> continued;
    for (int i = 0; i < 4; ++i) {
        continued.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(continued.back()->connect(port_, "127.0.1." + std::to_string(i + 1)));
        ASSERT_TRUE(continued.back()->send(head));
        ASSERT_EQ(first_bytes(continued.back()->fd(), continue_line.size()), continue_line);
    }
    kr_test::raw_connection other;
    ASSERT_TRUE(other.connect(port_, "127.0.0.9"));
    ASSERT_TRUE(other.send(head));
    const kr_test::http_reply refused = other.read_reply();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.header("Retry-After"), "5");
    EXPECT_EQ(refused.raw.find("100 Continue"), std::string::npos);
    for (auto& c : continued) EXPECT_FALSE(answered(c->fd()));
    ASSERT_TRUE(continued.front()->send(body_bytes(60000)));
    EXPECT_EQ(continued.front()->read_reply().body.substr(0, 8), "60000 ok");
    EXPECT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 3; }));
    EXPECT_EQ(upload(60000, "127.0.0.9").body.substr(0, 8), "60000 ok") << "served again";
    for (std::size_t i = 1; i < continued.size(); ++i) {
        ASSERT_TRUE(continued[i]->send(body_bytes(60000)));
        EXPECT_EQ(continued[i]->read_reply().body.substr(0, 8), "60000 ok");
    }
}
namespace {

// A client that sends `bytes` at about `per_second` on a thread of its own
// until they are sent or it is stopped.
class paced_sender {
public:
    paced_sender(int fd, std::string bytes, int64_t per_second)
        : thread_([this, fd, bytes = std::move(bytes), per_second] {
              const auto started = std::chrono::steady_clock::now();
              for (std::size_t sent = 0; sent < bytes.size() && !stop_;) {
                  std::this_thread::sleep_until(
                      started + std::chrono::microseconds(static_cast<int64_t>(sent) * 1000000 / per_second));
                  const std::size_t step =
                      std::min<std::size_t>(static_cast<std::size_t>(per_second) / 50, bytes.size() - sent);
                  const ssize_t n = ::send(fd, bytes.data() + sent, step, MSG_NOSIGNAL | MSG_DONTWAIT);
                  if (n > 0) sent += static_cast<std::size_t>(n);
                  if (n < 0 && errno != EAGAIN && errno != EINTR) break;
              }
          }) {}
    ~paced_sender() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

// Room goes to the uploads waiting for it in the order they came: a host
// with an upload under way asks for another while bodies that sent nothing
// hold the rest, and new addresses that hold nothing ask after it; once
// those bodies have had their start, the host's upload has the first room
// they give up, and is served.
TEST_F(RequestBodies, AnUploadInLineGoesBeforeHeadsThatCameAfterIt) {
    constexpr std::size_t length = 128 * KiB;
    http_server_settings settings;
    settings.spilled_bodies = std::make_shared<body_budget>(4 * length, 4 * length);
    settings.body_pace_bytes_per_second = 10000;
    // Every upload below asks within the start of the bodies, whatever the
    // load; a wait ends before the new addresses' bodies have had theirs.
    settings.body_pace_grace_ms = 3000;
    settings.body_room_wait_ms = 5000;
    settings.body_floor_window_ms = 60000;
    start(settings);
    auto under_way = started_upload("127.0.0.9", length, 1000);
    paced_sender keeps_pace(under_way->fd(), body_bytes(length).substr(1000), 25000);
    std::vector<std::unique_ptr<kr_test::raw_connection>> held;
    for (int i = 0; i < 3; ++i) held.push_back(started_upload("127.0.1." + std::to_string(i + 1), length, 0));
    ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == static_cast<int64_t>(4 * length); }));
    auto next = started_upload("127.0.0.9", length, length);
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->uploads_waiting_for_room() == 1; }));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 5; }));
    std::vector<std::unique_ptr<kr_test::raw_connection>> later;
    for (int i = 0; i < 3; ++i) {
        later.push_back(started_upload("127.0.2." + std::to_string(i + 1), length, 0));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 6 + i; }));
    }
    const kr_test::http_reply r = next->read_reply();
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body.substr(0, 9), "131072 ok");
    keeps_pace.stop();
    ASSERT_TRUE(under_way->send(body_bytes(length).substr(1000)));
    EXPECT_EQ(under_way->read_reply().status, 200) << "kept its room";
}

// Room held is room used from a body's first bytes on: bodies that come
// below the pace are behind it as they start (no head start while another
// host waits), and give their room up to another host's upload.
TEST_F(RequestBodies, BodiesBelowThePaceAreBehindItFromTheirStart) {
    constexpr std::size_t length = MiB;
    http_server_settings settings;
    settings.spilled_bodies = std::make_shared<body_budget>(2 * length, 2 * length);
    settings.body_pace_bytes_per_second = 100000;
    settings.body_pace_grace_ms = 1000;
    settings.body_room_wait_ms = 2000;
    settings.body_floor_window_ms = 60000;
    start(settings);
    std::unique_ptr<kr_test::raw_connection> holders[2];
    std::unique_ptr<paced_sender> senders[2];
    for (int i = 0; i < 2; ++i) {
        holders[i] = started_upload("127.0.0." + std::to_string(2 + i), length, 0);
        senders[i] = std::make_unique<paced_sender>(holders[i]->fd(), body_bytes(length), 75000);  // 3/4 of the pace
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == static_cast<int64_t>(2 * length); }));
    kr_test::raw_connection other;
    ASSERT_TRUE(other.connect(port_, "127.0.0.9"));
    ASSERT_TRUE(other.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                           std::to_string(length) + "\r\n\r\n"));
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::string first = first_bytes(other.fd(), continue_line.size());
    ASSERT_EQ(first, continue_line) << reply_after(first, other).raw;
    ASSERT_TRUE(other.send(body_bytes(length)));
    EXPECT_EQ(other.read_reply().body.substr(0, 10), "1048576 ok");
    int gave_room = 0;
    for (int i = 0; i < 2; ++i) {
        if (!answered(holders[i]->fd())) continue;
        senders[i]->stop();
        const kr_test::http_reply cut = holders[i]->read_reply();
        EXPECT_EQ(cut.status, 408);
        gave_room += cut.body.find("while another upload waited for its room") != std::string::npos;
    }
    EXPECT_EQ(gave_room, 1);
}

// The collector full, a host's uploads under way (told to continue) do not
// count for it when the busiest address makes way: its next connection,
// still sending its head, stays; the flood's own heads go, each answered
// 503 with a sentence.
TEST_F(RequestBodies, UploadsUnderWayDoNotMakeTheirHostsNextConnectionGo) {
    const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
    http_server_settings settings;
    settings.max_unfinished_heads = 8;
    settings.body_floor_window_ms = 60000;  // the floor cuts none of them meanwhile
    start(settings);
    std::vector<std::unique_ptr<kr_test::raw_connection>> four;
    for (int i = 0; i < 4; ++i) {
        four.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(four.back()->connect(port_, "127.0.0.9"));
        ASSERT_TRUE(four.back()->send(
            "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 60000\r\n\r\n"));
        ASSERT_EQ(first_bytes(four.back()->fd(), continue_line.size()), continue_line);
    }
    kr_test::raw_connection fifth;
    ASSERT_TRUE(fifth.connect(port_, "127.0.0.9"));
    ASSERT_TRUE(fifth.send("PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 5; }));
    std::vector<std::unique_ptr<kr_test::raw_connection>> flood;
    for (int i = 0; i < 5; ++i) {
        flood.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(flood.back()->connect(port_, "127.0.1.1"));
        ASSERT_TRUE(flood.back()->send("GET /up HTTP/1.1\r\n"));
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == std::min(6 + i, 8); }));
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const kr_test::http_reply r = flood[i]->read_reply();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_NE(r.body.find("no room for another connection"), std::string::npos) << r.raw;
    }
    EXPECT_FALSE(answered(fifth.fd()));
    ASSERT_TRUE(fifth.send("Content-Length: 3\r\n\r\n" + body_bytes(3)));
    EXPECT_EQ(fifth.read_reply().body.substr(0, 4), "3 ok");
    for (auto& c : four) {
        ASSERT_TRUE(c->send(body_bytes(60000)));
        EXPECT_EQ(c->read_reply().body.substr(0, 8), "60000 ok");
    }
}

// A connection made to go for room (a head; an upload waiting in line for
// its room) is answered 503 while its client may still be sending (the
// rest of its head, a body, without waiting for "100 Continue"): the
// connection lingers, so the client's send goes through and it reads the
// answer with its sentence and Retry-After, never a reset or a broken
// pipe; one that never stops sending is cut after the bound; and the host
// is served again once room is back.
TEST_F(RequestBodies, AConnectionMadeToGoForRoomReadsItsRefusal) {
    const std::string head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const struct {
        const char* name;
        bool in_line;  // an upload waiting for room, else a half head
        bool forever;  // sends on after its request, until the server cuts it
        const char* sentence;
    } cases[] = {
        {"a head sends its whole body, then reads", false, false, "no room for another connection"},
        {"a head never stops sending", false, true, "no room for another connection"},
        {"an upload in line sends its body, then reads", true, false, "as many uploads as it can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http_server_settings settings;
        settings.max_unfinished_heads = 2;
        settings.lingering_ms = 1000;
        settings.spilled_bodies = std::make_shared<body_budget>(2 * MiB, 0);
        settings.body_pace_bytes_per_second = 0;  // the body that holds the room keeps it
        settings.body_room_wait_ms = 10000;
        start(settings);
        // The collector full: the victim and a half head after it, of the
        // flooding address; or an upload of another host that holds the
        // room, and the victim in line for it.
        const int64_t length = c.in_line ? MiB : 4 * MiB;
        const std::string length_line = "Content-Length: " + std::to_string(length) + "\r\n\r\n";
        kr_test::raw_connection victim;
        std::unique_ptr<kr_test::raw_connection> held;
        if (c.in_line) {
            held = started_upload("127.0.0.2", 3 * MiB / 2, 40 * KiB);
            ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == 3 * MiB / 2; }));
            ASSERT_TRUE(victim.connect(port_, "127.0.1.1"));
            ASSERT_TRUE(victim.send(head + length_line));
            // In line once its head is read, not as soon as it is counted:
            // until then it would be made to go as a head.
            ASSERT_TRUE(kr_test::wait_until([&] { return server_->uploads_waiting_for_room() == 1; }));
        } else {
            ASSERT_TRUE(victim.connect(port_, "127.0.1.1"));
            ASSERT_TRUE(victim.send(head));
            ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 1; }));
            held = std::make_unique<kr_test::raw_connection>();
            ASSERT_TRUE(held->connect(port_, "127.0.1.1"));
            ASSERT_TRUE(held->send(head));
        }
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 2; }));
        // Another host's connection makes the victim go.
        kr_test::raw_connection other;
        ASSERT_TRUE(other.connect(port_, "127.0.0.3"));
        ASSERT_TRUE(other.send(head));
        ASSERT_TRUE(readable(victim.fd(), 10000)) << "made to go";
        const timeval bounded{20, 0};  // a send that nothing drains fails instead of hanging
        ::setsockopt(victim.fd(), SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
        if (!c.forever) {
            const std::string body = body_bytes(static_cast<std::size_t>(length));
            EXPECT_TRUE(send_at(victim.fd(), c.in_line ? body : length_line + body, 64 * MiB)) << "reset while sending";
        }
        const kr_test::http_reply r = victim.read_reply();
        EXPECT_FALSE(r.reset);
        EXPECT_EQ(r.status, 503) << r.raw;
        EXPECT_EQ(r.header("Retry-After"), "5");
        EXPECT_NE(r.body.find(c.sentence), std::string::npos) << r.raw;
        if (c.forever) {
            // Cut by the lingering bounds (time, bytes) long before the
            // client's own time-out.
            const std::string block = body_bytes(64 * KiB);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool cut = false;
            while (!cut && std::chrono::steady_clock::now() < until) cut = !send_at(victim.fd(), block, 64 * MiB);
            EXPECT_TRUE(cut);
        }
        // Once the others have gone, the host is served again.
        held.reset();
        other.close();
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 0; }));
        EXPECT_EQ(upload(1000, "127.0.1.1").body.substr(0, 7), "1000 ok");
        server_.reset();
    }
}

// An upload made to go for room lingers as a client still sending the body
// it announced: while it sends, the heads refused after it find the
// lingering connections full (one place here) and close at once, and the
// upload's client sends all of its body and reads its 503, never a reset.
TEST_F(RequestBodies, ARefusedUploadStillSendingOutlastsTheHeadsRefusedAfterIt) {
    http_server_settings settings;
    settings.max_unfinished_heads = 2;
    settings.max_lingering = 1;
    settings.spilled_bodies = std::make_shared<body_budget>(2 * MiB, 0);
    settings.body_pace_bytes_per_second = 0;  // the body that holds the room keeps it
    settings.body_room_wait_ms = 10000;
    start(settings);
    const std::string half_head = "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    auto held = started_upload("127.0.0.2", 3 * MiB / 2, 40 * KiB);
    ASSERT_TRUE(kr_test::wait_until([&] { return disk_->in_use() == 3 * MiB / 2; }));
    kr_test::raw_connection victim;
    ASSERT_TRUE(victim.connect(port_, "127.0.1.1"));
    ASSERT_TRUE(victim.send(upload_head(MiB)));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->uploads_waiting_for_room() == 1; }));
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 2; }));
    // Each half head of another host makes the connection before it go:
    // first the upload waiting in line, then the half head before.
    std::vector<std::unique_ptr<kr_test::raw_connection>> heads;
    bool sent = false;
    std::thread sending;
    for (int i = 0; i < 4; ++i) {
        auto next = std::make_unique<kr_test::raw_connection>();
        ASSERT_TRUE(next->connect(port_, "127.0.0." + std::to_string(3 + i)));
        ASSERT_TRUE(next->send(half_head));
        const int gone = heads.empty() ? victim.fd() : heads.back()->fd();
        ASSERT_TRUE(readable(gone, 10000)) << "made to go";
        heads.push_back(std::move(next));
        if (i == 0) {
            sending = std::thread([&] { sent = send_at(victim.fd(), body_bytes(MiB), 512 * KiB); });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    sending.join();
    EXPECT_TRUE(sent) << "reset while sending";
    const kr_test::http_reply r = victim.read_reply();
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(r.status, 503) << r.raw;
}

// A client that sends its whole request, body and all, before it reads
// (curl without Expect, most scripts), at home-network speed, reads the
// refusal that went out before its body, never a reset or a broken pipe:
// 503 to a host's uploads beyond its room and to a host beyond its share
// of connections, 413 beyond the bound, 411 to a chunked body, 408 to a
// body that paused (and then came whole).
TEST_F(RequestBodiesAtHome, ClientsThatSendWholeBodiesReadTheirRefusal) {
    http_server_settings settings;
    settings.spilled_bodies = std::make_shared<body_budget>(256 * MiB, 16 * MiB);  // one 16 MiB body a host
    settings.body_floor_window_ms = 300;
    settings.body_floor_bytes_per_second = 2000;  // 600 bytes a window
    settings.max_connections_per_client = 12;
    start(settings);
    const std::string to = kr_test::own_network_namespace::address;
    // A host that holds its share of connections and as many waiting.
    std::vector<std::unique_ptr<kr_test::raw_connection>> held;
    for (int i = 0; i < 24; ++i) {
        held.push_back(std::make_unique<kr_test::raw_connection>());
        ASSERT_TRUE(held.back()->connect(port_, "10.99.0.6", to));
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return server_->unfinished_heads() == 24; }));

    const std::string body = body_bytes(16 * MiB);
    struct client {
        std::string from;
        std::string request;  // head and body
        std::size_t pause;    // bytes sent before the client waits for the answer
        std::vector<int> statuses;
    };
    std::vector<client> clients;
    for (int i = 0; i < 10; ++i) clients.push_back({"10.99.0.2", upload_head(16 * MiB) + body, 0, {200, 503}});
    clients.push_back({"10.99.0.3", upload_head(16 * MiB + 1) + body + "x", 0, {413}});
    clients.push_back(
        {"10.99.0.4", "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + body, 0, {411}});
    clients.push_back({"10.99.0.5", upload_head(16 * MiB) + body, upload_head(16 * MiB).size() + 1000, {408}});
    clients.push_back({"10.99.0.6", upload_head(16 * MiB) + body, 0, {503}});
    std::vector<char> sent_whole(clients.size(), 0);
    std::vector<kr_test::http_reply> replies(clients.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        threads.emplace_back([&, i] {
            const client& c = clients[i];
            kr_test::raw_connection conn;
            if (!conn.connect(port_, c.from, to)) return;
            if (c.pause > 0) {
                if (!conn.send(c.request.substr(0, c.pause))) return;
                readable(conn.fd(), 10000);
            }
            sent_whole[i] = send_at(conn.fd(), c.request.substr(c.pause), 10 * MiB);
            replies[i] = conn.read_reply();
        });
    }
    for (std::thread& t : threads) t.join();
    int served = 0;
    int refused = 0;
    for (std::size_t i = 0; i < clients.size(); ++i) {
        const client& c = clients[i];
        const kr_test::http_reply& r = replies[i];
        SCOPED_TRACE(c.from + " " + c.request.substr(0, c.request.find('\r')));
        EXPECT_TRUE(sent_whole[i]) << "reset while sending";
        EXPECT_FALSE(r.reset);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), r.status), c.statuses.end()) << r.status_line;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        if (r.status == 200) ++served;
        if (r.status == 503 && c.from == "10.99.0.2") ++refused;
    }
    EXPECT_GE(served, 1);
    EXPECT_GE(refused, 1);
    held.clear();
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return budget_->in_use() == 0 && disk_->in_use() == 0 && server_->unfinished_heads() == 0; }));
    // Every connection has gone, and the server goes on.
    kr_test::raw_connection after;
    ASSERT_TRUE(after.connect(port_, "10.99.0.6", to));
    ASSERT_TRUE(after.send(upload_head(1000) + body_bytes(1000)));
    EXPECT_EQ(after.read_reply().body.substr(0, 7), "1000 ok");
}

namespace {

// The connections that the server's lines containing `part` say it closed:
// each line's own number ("closed 3 connection(s)", "408 to 3
// connection(s)") and those it adds from meanwhile, or a count alone.
long connections_logged(const std::string& log, const std::string& part) {
    return kr_test::refusals_reported(log, part, R"((?:closed|408 to) (\d+) connection)");
}

}  // namespace

// Heads that do not come in time and bodies below the floor rate are
// logged once for a run of them, and the lines count every connection
// closed, however many each turn of the accept thread closed.
TEST_F(RequestBodies, TimeOutsAreLoggedByTheConnection) {
    const struct {
        const char* name;
        std::string sent;  // then nothing more
        const char* logged;
    } cases[] = {
        {"heads", "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\n", "whose request head did not come in time"},
        {"bodies", upload_head(60000) + "abc", "whose request body came too slowly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kr_test::log_file log(log_info);
        http_server_settings settings;
        settings.head_timeout_ms = 300;
        settings.body_floor_window_ms = 300;
        start(settings);
        constexpr int batches = 4;
        constexpr int per_batch = 5;
        for (int b = 0; b < batches; ++b) {
            std::vector<std::unique_ptr<kr_test::raw_connection>> batch;
            for (int i = 0; i < per_batch; ++i) {
                batch.push_back(std::make_unique<kr_test::raw_connection>());
                ASSERT_TRUE(batch.back()->connect(port_, "127.0.0.2"));
                ASSERT_TRUE(batch.back()->send(c.sent));
            }
            for (auto& conn : batch) EXPECT_TRUE(conn->wait_closed());
        }
        server_.reset();  // a stop writes the count still pending
        EXPECT_EQ(connections_logged(log.text(), c.logged), batches * per_batch) << log.text();
    }
}
