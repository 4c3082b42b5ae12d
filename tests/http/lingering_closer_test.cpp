// The lingering close of a connection whose answer went out before its
// client had sent everything: on real TCP connections on 127.0.0.1, the
// client that sends its whole body before it reads gets the answer, and a
// client that never closes is closed at a bound all the same.
#include "http/lingering_closer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ports.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// One connection: the client's end, and the server's end with an answer
// written and its write side shut, as the server leaves it to the closer.
struct connection {
    int client = -1;
    int server = -1;
    uint32_t address = 0;  // the client's, as the closer counts it
    ~connection() {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

class LingeringCloser : public ::testing::Test {
protected:
    void SetUp() override {
        listener_ = kr_test::listen_on("127.0.0.1", &port_);
        ASSERT_GE(listener_, 0);
    }
    void TearDown() override { ::close(listener_); }

    // A connection from `from` (another loopback address stands for
    // another host) whose answer "answer" went out (`answered`), or is
    // still to send.
    void open(connection& c, const char* from = "127.0.0.2", bool answered = true) {
        c.client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        ASSERT_EQ(::bind(c.client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        a.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ASSERT_EQ(::connect(c.client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        c.server = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(c.server, 0);
        c.address = ::inet_addr(from);
        if (!answered) return;
        ASSERT_EQ(::send(c.server, "answer", 6, MSG_NOSIGNAL), 6);
        ASSERT_EQ(::shutdown(c.server, SHUT_WR), 0);
    }
    // Hands the server's end over.
    static void linger(lingering_closer& closer, connection& c, int64_t announced) {
        closer.take(c.server, announced, c.address);
        c.server = -1;
    }

    // Hands the server's end over with its answer still to send.
    static void refuse(lingering_closer& closer, connection& c, int64_t announced) {
        closer.refuse(c.server, "answer", announced, c.address);
        c.server = -1;
    }

    int listener_ = -1;
    uint16_t port_ = 0;
};

// Sends `bytes` bytes as a script sends a body: all of it, waiting for
// room; false when the connection failed first (reset, broken pipe).
bool send_body(int fd, int64_t bytes) {
    const std::string block(64 * KiB, 'b');
    while (bytes > 0) {
        const ssize_t n = ::send(fd, block.data(), std::min<int64_t>(bytes, block.size()), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes -= n;
    }
    return true;
}

// What the client reads until the end of the data (or 10 s passed); "reset"
// when the connection was reset.
std::string read_to_end(int fd) {
    std::string got;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return got + " (timed out)";
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return got;
        if (n < 0) return errno == ECONNRESET ? "reset" : got + " (failed)";
        got.append(buf, static_cast<std::size_t>(n));
    }
}

// Whether the server has closed its end: a byte sent now is answered with
// a reset.
bool closed_by_server(int fd) {
    return kr_test::wait_until([fd] {
        if (::send(fd, "x", 1, MSG_NOSIGNAL) < 0) return true;
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
    });
}

// Runs `f` with the descriptor limit at the lowest free descriptor (none
// can be opened), then puts the limit back.
template <typename F>
void with_no_descriptor_left(F f) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest_free = 0;
    while (::fcntl(lowest_free, F_GETFD) >= 0) ++lowest_free;
    rlimit none = old;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    f();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
}

}  // namespace

// A client that sends its whole body before it reads gets the answer, and
// the connection goes when it closes. One that never closes goes at the
// first bound it reaches: quiet for too long, lingering too long while it
// trickles, or sending more than its body (the one it announced, or the
// largest the server takes).
TEST_F(LingeringCloser, EndsWhenTheClientClosesOrABoundIsReached) {
    const int long_ms = 60000;
    const struct {
        const char* name;
        int total_ms;
        int quiet_ms;
        int64_t announced;
        int64_t sent;  // at once, before the client reads
        bool trickles;
    } cases[] = {
        {"sends its 16 MiB, reads, closes", long_ms, long_ms, 16 * MiB, 16 * MiB, false},
        {"sends its body without a length, reads, closes", long_ms, long_ms, 0, 16 * MiB, false},
        {"stays quiet", long_ms, 200, 16 * MiB, 0, false},
        {"trickles", 500, long_ms, 16 * MiB, 0, true},
        {"sends more than it announced", long_ms, long_ms, 100 * KiB, 4 * MiB, false},
        {"sends more than the server takes", long_ms, long_ms, 0, 20 * MiB, false},
        {"announces nearly the largest length", long_ms, long_ms, INT64_MAX - 8, 1 * MiB, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lingering_closer::bounds b;
        b.total_ms = c.total_ms;
        b.quiet_ms = c.quiet_ms;
        lingering_closer closer(b);
        connection conn;
        open(conn);
        linger(closer, conn, c.announced);
        EXPECT_EQ(closer.size(), 1u);
        const bool sent_whole = send_body(conn.client, c.sent);
        const int64_t body = c.announced > 0 ? c.announced : b.unannounced_bytes;
        const int64_t bound =
            body > INT64_MAX - lingering_closer::slack_bytes ? INT64_MAX : body + lingering_closer::slack_bytes;
        if (c.sent > bound) {
            // Past the byte bound: cut off (the answer may or may not be read).
            EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 0; }));
            EXPECT_TRUE(closed_by_server(conn.client));
            continue;
        }
        EXPECT_TRUE(sent_whole);
        if (c.sent > 0) {
            EXPECT_EQ(read_to_end(conn.client), "answer");
            ::shutdown(conn.client, SHUT_WR);
            EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 0; }));
            continue;
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            while (c.trickles && !done && ::send(conn.client, "x", 1, MSG_NOSIGNAL) == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 0; }));
        done = true;
        trickle.join();
        EXPECT_TRUE(closed_by_server(conn.client));
    }
}

// A full closer makes room from the address with the most lingering, its
// quietest first (the oldest among equals); a new host's connection never
// closes another host's single one, nor a client still sending.
TEST_F(LingeringCloser, AFullCloserMakesRoomFromTheBusiestAddress) {
    lingering_closer::bounds b;
    b.max_connections = 2;
    lingering_closer closer(b);
    ASSERT_EQ(closer.capacity(), 2u);
    connection a1, a2, other, again;
    open(a1, "127.0.0.2");
    open(a2, "127.0.0.2");
    open(other, "127.0.0.3");
    open(again, "127.0.0.3");
    linger(closer, a1, 0);
    linger(closer, a2, 0);
    linger(closer, other, 0);
    EXPECT_EQ(closer.size(), 2u);
    EXPECT_TRUE(closed_by_server(a1.client)) << "the oldest of the busiest address";
    linger(closer, again, 0);  // one each: the oldest goes
    EXPECT_TRUE(closed_by_server(a2.client));
    EXPECT_EQ(closer.size(), 2u);
    EXPECT_TRUE(closer.make_room());
    EXPECT_TRUE(closed_by_server(other.client));
    EXPECT_TRUE(closer.make_room());
    EXPECT_FALSE(closer.make_room());
    EXPECT_EQ(closer.size(), 0u);

    // One each, the oldest still sending its body (an upload refused while
    // many hosts' refused heads come and go): a quiet one goes, and the
    // sender reads its answer.
    connection sending, quiet, newer;
    open(sending, "127.0.0.4");
    open(quiet, "127.0.0.5");
    open(newer, "127.0.0.6");
    linger(closer, sending, 64 * MiB);
    linger(closer, quiet, 0);
    ASSERT_TRUE(send_body(sending.client, 32 * MiB)) << "drained since the quiet one came";
    linger(closer, newer, 0);
    EXPECT_TRUE(closed_by_server(quiet.client));
    EXPECT_TRUE(send_body(sending.client, MiB));
    ::shutdown(sending.client, SHUT_WR);
    EXPECT_EQ(read_to_end(sending.client), "answer");
    closer.stop();

    // A host's two refused uploads (bodies announced, still sent) beside a
    // slow head of another address: the head makes room, though the host
    // is the busiest address and its uploads the quieter; a head that comes
    // while only such uploads linger closes itself, and every upload reads
    // its answer.
    lingering_closer full(b);
    connection upload1, upload2, head, next;
    open(upload1, "127.0.0.7");
    open(upload2, "127.0.0.7");
    open(head, "127.0.0.8");
    open(next, "127.0.0.9");
    linger(full, head, 0);
    linger(full, upload1, 64 * MiB);
    linger(full, upload2, 64 * MiB);
    EXPECT_TRUE(closed_by_server(head.client)) << "a head goes before a body announced";
    linger(full, next, 0);
    EXPECT_TRUE(closed_by_server(next.client)) << "a head does not make a body's client go";
    EXPECT_EQ(full.size(), 2u);
    for (connection* upload : {&upload1, &upload2}) {
        EXPECT_TRUE(send_body(upload->client, MiB));
        ::shutdown(upload->client, SHUT_WR);
        EXPECT_EQ(read_to_end(upload->client), "answer");
    }
}

// A flood of refused clients that never read (100 new addresses a second,
// each announcing a large body, then silent, sending a byte every 100 ms,
// or sending 2 KiB at once and nothing more) keeps a full closer full, and
// honest clients still sending the bodies they announced at a reasonable
// pace come meanwhile: each of them is spared, sends all it meant to and
// reads its answer, never a reset. Honest clients: a host with two uploads
// at 256 KiB/s and a host with one, in a closer of 256 places; or a host
// with three at 20 KB/s and a host with one, in a closer of 64 places (a
// descriptor limit of 1024), which the flood fills faster than a pace
// window: the uploads spend their first moments among its connections.
TEST_F(LingeringCloser, AFloodOfRefusedClientsNeverResetsAClientSendingItsBody) {
    enum class flood { silent, trickling, burst };
    struct pace {
        int64_t chunk;
        int every_ms;
        int chunks;
    };
    const pace fast{64 * KiB, 250, 8}, slow{KiB, 50, 40};
    const struct {
        const char* name;
        flood kind;
        std::size_t places;
        pace honest;
        std::vector<const char*> hosts;
    } shapes[] = {
        {"silent flood", flood::silent, 256, fast, {"127.0.0.77", "127.0.0.77", "127.0.0.78"}},
        {"trickling flood", flood::trickling, 256, fast, {"127.0.0.77", "127.0.0.77", "127.0.0.78"}},
        {"silent flood faster than 64 places",
         flood::silent,
         64,
         slow,
         {"127.0.0.77", "127.0.0.77", "127.0.0.77", "127.0.0.78"}},
        {"trickling flood faster than 64 places",
         flood::trickling,
         64,
         slow,
         {"127.0.0.77", "127.0.0.77", "127.0.0.77", "127.0.0.78"}},
        {"2 KiB at once, then silent, faster than 64 places",
         flood::burst,
         64,
         slow,
         {"127.0.0.77", "127.0.0.77", "127.0.0.77", "127.0.0.78"}},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        lingering_closer::bounds b;  // as the server has them
        b.max_connections = shape.places;
        lingering_closer closer(b);
        ASSERT_EQ(closer.capacity(), shape.places);
        uint16_t flood_port = 0;
        const int flood_listener = kr_test::listen_on("127.0.0.1", &flood_port, 256);
        ASSERT_GE(flood_listener, 0);
        std::mutex lock;
        std::vector<int> flood;  // the flood's clients, never reading
        std::atomic<bool> stop{false};
        std::thread flooding([&] {
            const std::string burst(2 * KiB, 'f');
            for (int n = 0; !stop; ++n) {
                const std::string from = "127.1." + std::to_string(n / 250 % 250) + "." + std::to_string(n % 250 + 1);
                const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                ::inet_pton(AF_INET, from.c_str(), &a.sin_addr);
                ::bind(client, reinterpret_cast<sockaddr*>(&a), sizeof a);
                a.sin_port = htons(flood_port);
                ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
                const int server = ::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
                                       ? ::accept4(flood_listener, nullptr, nullptr, SOCK_CLOEXEC)
                                       : -1;
                if (server >= 0) {
                    if (shape.kind == flood::burst) ::send(client, burst.data(), burst.size(), MSG_NOSIGNAL);
                    ::send(server, "answer", 6, MSG_NOSIGNAL);
                    ::shutdown(server, SHUT_WR);
                    closer.take(server, 64 * MiB, ::inet_addr(from.c_str()));
                }
                {
                    std::lock_guard<std::mutex> guard(lock);
                    flood.push_back(client);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::thread trickle([&] {
            while (shape.kind == flood::trickling && !stop) {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    for (const int fd : flood) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        ASSERT_TRUE(kr_test::wait_until([&] { return closer.size() == shape.places; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // A chunk every so often, then the client reads.
        const std::size_t count = shape.hosts.size();
        std::vector<connection> honest(count);
        std::vector<std::string> outcome(count);
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < count; ++i) {
            open(honest[i], shape.hosts[i]);
            // Refused while its body comes, as a client that sends it
            // without waiting for an answer is: its first chunk is under
            // way when the closer takes it (a thread that starts late on a
            // busy machine would otherwise be a client silent from its
            // start, which nothing tells from the flood).
            ASSERT_TRUE(send_body(honest[i].client, shape.honest.chunk));
            linger(closer, honest[i], 4 * MiB);
            senders.emplace_back([&, i] {
                for (int chunk = 1; chunk < shape.honest.chunks; ++chunk) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(shape.honest.every_ms));
                    if (!send_body(honest[i].client, shape.honest.chunk)) {
                        outcome[i] = "failed while sending";
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(shape.honest.every_ms));
                ::shutdown(honest[i].client, SHUT_WR);
                outcome[i] = read_to_end(honest[i].client);
            });
        }
        for (std::thread& t : senders) t.join();
        stop = true;
        flooding.join();
        trickle.join();
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(outcome[i], "answer") << shape.hosts[i] << " #" << i;
        closer.stop();
        for (const int fd : flood) ::close(fd);
        ::close(flood_listener);
    }
}

// Without a descriptor for its epoll set, the closer closes a connection
// at once, and lingers again once descriptors are back; a stopped closer
// closes every connection, and each one it is given afterwards at once.
TEST_F(LingeringCloser, ClosesAtOnceWhenItCannotLingerAndRecovers) {
    lingering_closer closer(lingering_closer::bounds{});
    connection first, second, late;
    open(first);
    open(second);
    open(late);
    with_no_descriptor_left([&] { linger(closer, first, 0); });
    EXPECT_EQ(closer.size(), 0u);
    EXPECT_EQ(read_to_end(first.client), "answer");
    EXPECT_TRUE(closed_by_server(first.client));

    linger(closer, second, 0);
    EXPECT_EQ(closer.size(), 1u) << "lingers again";
    closer.stop();
    EXPECT_EQ(closer.size(), 0u);
    EXPECT_TRUE(closed_by_server(second.client));
    linger(closer, late, 0);
    EXPECT_EQ(closer.size(), 0u);
    EXPECT_TRUE(closed_by_server(late.client));
}

// A connection handed over with its answer still to send reads that answer
// and lingers as one answered already: it sends its whole body, reads, and
// the connection goes when it closes. More of them at once than the closer
// holds (the rest answered by the caller, or closed as the policy says)
// each read their answer too, never a reset.
TEST_F(LingeringCloser, AnswersTheConnectionsItIsHandedUnanswered) {
    {
        lingering_closer closer(lingering_closer::bounds{});
        connection c;
        open(c, "127.0.0.2", false);
        refuse(closer, c, 1 * MiB);
        EXPECT_TRUE(send_body(c.client, 1 * MiB));
        EXPECT_EQ(read_to_end(c.client), "answer");
        EXPECT_EQ(closer.size(), 1u) << "lingers until its client closes";
        ::shutdown(c.client, SHUT_WR);
        EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 0; }));
    }
    lingering_closer::bounds b;
    b.max_connections = 2;
    b.quiet_ms = 200;
    lingering_closer closer(b);
    std::vector<connection> many(40);
    for (std::size_t i = 0; i < many.size(); ++i) {
        const std::string from = "127.0.2." + std::to_string(1 + i % 4);
        open(many[i], from.c_str(), false);
    }
    for (connection& c : many) refuse(closer, c, 0);
    for (std::size_t i = 0; i < many.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read_to_end(many[i].client), "answer");
    }
    EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 0; }));
}

// Where the closer cannot run (no descriptor for its epoll set) or has
// stopped, a connection handed over unanswered is answered and closed at
// once; once descriptors are back it lingers again. A client gone before
// its answer (the send fails) is ended all the same.
TEST_F(LingeringCloser, AnswersAtOnceWhatItCannotLingerAndRecovers) {
    lingering_closer closer(lingering_closer::bounds{});
    connection first, second, gone, late;
    open(first, "127.0.0.2", false);
    open(second, "127.0.0.2", false);
    open(gone, "127.0.0.3", false);
    open(late, "127.0.0.2", false);
    with_no_descriptor_left([&] { refuse(closer, first, 0); });
    EXPECT_EQ(closer.size(), 0u);
    EXPECT_EQ(read_to_end(first.client), "answer");
    EXPECT_TRUE(closed_by_server(first.client));

    refuse(closer, second, 0);
    EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 1; })) << "lingers again";
    EXPECT_EQ(read_to_end(second.client), "answer");

    const struct ::linger reset_at_close { 1, 0 };
    ASSERT_EQ(::setsockopt(gone.client, SOL_SOCKET, SO_LINGER, &reset_at_close, sizeof reset_at_close), 0);
    ::close(gone.client);
    gone.client = -1;
    refuse(closer, gone, 0);
    EXPECT_TRUE(kr_test::wait_until([&] { return closer.size() == 1; })) << "the gone client's connection ended";

    closer.stop();
    EXPECT_EQ(closer.size(), 0u);
    EXPECT_TRUE(closed_by_server(second.client));
    refuse(closer, late, 0);
    EXPECT_EQ(closer.size(), 0u);
    EXPECT_EQ(read_to_end(late.client), "answer");
    EXPECT_TRUE(closed_by_server(late.client));
}
