// Sockets on loopback: TCP server and streams, UDP unicast and multicast,
// address helpers, stopping blocked transfers.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/datagram_batch.h"
#include "runtime/estream.h"
#include "runtime/ipmessage.h"
#include "runtime/ipmsgserver.h"
#include "runtime/ipstmserver.h"
#include "runtime/ipstream.h"
#include "runtime/socket_lib.h"
#include "tests/support/own_network_namespace.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "tests/support/udp_drops.h"
#include "tests/support/wait_until.h"

namespace {

const pt::ipaddress loopback(127, 0, 0, 1);

struct caught {
    bool thrown = false;
    int code = 0;
    std::string message;
};

caught catch_estream(const std::function<void()>& f) {
    caught c;
    try {
        f();
    } catch (pt::estream* e) {
        c.thrown = true;
        c.code = e->get_code();
        c.message = e->get_message().str();
        delete e;
    }
    return c;
}

int open_fd_count() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n;
}

// Waits (bounded) until a thread of this process sleeps in the kernel, so
// that a test really stops a blocked call.
bool wait_until_blocked(int tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 500; ++i) {
        std::ifstream f(path);
        std::string stat;
        std::getline(f, stat);
        const auto close_paren = stat.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < stat.size() && stat[close_paren + 2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int gettid_now() { return static_cast<int>(::syscall(SYS_gettid)); }

// A TCP server on 127.0.0.1 and a port the system chose.
struct loopback_server {
    pt::ipstmserver srv;
    int port = 0;
    loopback_server() {
        srv.bind(loopback, 0);
        srv.poll(-1, 0);
        port = srv.get_boundport(0);
    }
};

// A connected pair: client and the accepted server-side stream.
struct connected_pair {
    loopback_server server;
    pt::ipstream client;
    pt::ipstream conn;
    explicit connected_pair(int bufsize = -1) : client(loopback, server.port) {
        client.set_bufsize(bufsize);
        conn.set_bufsize(bufsize);
        client.open();
        if (!server.srv.serve(conn, -1, 5000)) throw std::runtime_error("no connection accepted");
    }
};

TEST(IpAddress, TextFormsAndLookups) {
    EXPECT_EQ(pt::phostbyname("192.168.1.0"), pt::ipnone);  // a network address
    EXPECT_EQ(pt::phostbyname("0.0.0.0"), pt::ipnone);
    EXPECT_EQ(pt::phostbyname("192.168.1.10"), pt::ipaddress(192, 168, 1, 10));
    EXPECT_EQ(pt::phostbyname(""), pt::ipnone);
    EXPECT_EQ(pt::phostbyname("localhost"), loopback);
    EXPECT_EQ(pt::iptostring(pt::ipaddress(10, 0, 20, 255)).str(), "10.0.20.255");

    struct {
        pt::ipaddress ip;
        const char* host;
        int port;
        bool showport;
        const char* text;
    } cases[] = {
        {pt::ipany, "", 80, true, "*:80"},
        {pt::ipnone, "", 0, false, "-"},
        {pt::ipnone, "", 80, false, "-"},
        {loopback, "", 0, true, "127.0.0.1"},
        {loopback, "", 1900, true, "127.0.0.1:1900"},
        {loopback, "media.local", 8080, true, "media.local:8080"},
    };
    for (const auto& c : cases) {
        pt::ippeerinfo p(c.ip, c.host, c.port);
        EXPECT_EQ(p.asstring(c.showport).str(), c.text);
    }

    pt::ippeerinfo unresolvable(pt::ipnone, "10.1.2.0", 80);
    const caught e = catch_estream([&] { unresolvable.get_ip(); });
    EXPECT_EQ(e.message, "Host not found [10.1.2.0]");
    EXPECT_EQ(e.code, 2);
    pt::ippeerinfo named(pt::ipnone, "localhost", 80);
    EXPECT_EQ(named.get_ip(), loopback);
    named.clear();
    EXPECT_EQ(named.asstring(true).str(), "-");
}

class TcpExchange : public kr_test::temp_folder_test {};

TEST_F(TcpExchange, RequestLinesTokensBodyAndAFileSentAfterAFlush) {
    connected_pair p;
    EXPECT_EQ(p.client.get_status(), pt::IO_OPENED);
    EXPECT_EQ(p.client.get_myip(), loopback);
    EXPECT_EQ(p.conn.get_ip(), loopback);
    EXPECT_EQ(p.conn.get_port(), p.client.get_myport());
    EXPECT_EQ(p.conn.get_myport(), p.server.port);
    EXPECT_EQ(p.conn.get_streamname().str(), "127.0.0.1:" + std::to_string(p.client.get_myport()));
    EXPECT_EQ(fcntl(p.conn.get_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    p.client.write(pt::string("GET /a%20b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
    p.client.flush();

    pt::cset method("A-Z");
    pt::cset nonspace("!-~");
    EXPECT_EQ(p.conn.token(method, 16).str(), "GET");
    EXPECT_EQ(p.conn.skiptoken(pt::cset(" ")), 1);
    EXPECT_EQ(p.conn.token(nonspace, 1024).str(), "/a%20b");
    p.conn.skipline();
    EXPECT_EQ(p.conn.line(8192).str(), "Host: x");
    EXPECT_EQ(p.conn.line(8192).str(), "Content-Length: 5");
    EXPECT_EQ(p.conn.line(8192).str(), "");
    char body[5];
    ASSERT_EQ(p.conn.read(body, 5), 5);
    EXPECT_EQ(std::string(body, 5), "hello");

    // The answer: headers through the buffer, the file by sendfile() on the
    // stream's socket after a flush, then more buffered bytes.
    std::string content;
    for (int i = 0; i < 20000; ++i) content += static_cast<char>('0' + i % 10);
    const std::string path = tmp.write_file("f.bin", content);
    p.conn.write(pt::string("HTTP/1.1 200 OK\r\n\r\n"));
    p.conn.flush();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    off_t off = 0;
    while (off < static_cast<off_t>(content.size())) {
        ASSERT_GT(::sendfile(p.conn.get_handle(), fd, &off, content.size() - static_cast<size_t>(off)), 0);
    }
    ::close(fd);
    p.conn.write(pt::string("END"));
    p.conn.close();  // flushes, then closes: the client sees end of data

    EXPECT_EQ(p.client.line().str(), "HTTP/1.1 200 OK");
    EXPECT_EQ(p.client.line().str(), "");
    std::string rest(content.size() + 100, '\0');
    const int n = p.client.read(&rest[0], static_cast<int>(rest.size()));
    EXPECT_EQ(rest.substr(0, static_cast<size_t>(n)), content + "END");
    EXPECT_TRUE(p.client.get_eof());
}

TEST(TcpStream, LargeTransferSurvivesEveryBufferBoundary) {
    connected_pair p(4096);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xff);

    std::thread writer([&] {
        const int pieces[] = {1, 7, 4095, 4096, 4097, 65536, 3, 200000};
        size_t done = 0;
        for (int k = 0; done < data.size(); ++k) {
            const size_t n = std::min(data.size() - done, static_cast<size_t>(pieces[k % 8]));
            p.client.write(data.data() + done, static_cast<int>(n));
            done += n;
        }
        p.client.close();
    });

    std::string got;
    got.reserve(data.size());
    const int sizes[] = {1, 4096, 13, 70000, 4095, 2, 4097};
    char buf[70000];
    for (int k = 0;; ++k) {
        if (k % 5 == 4) {
            if (p.conn.get_eof()) break;
            got += p.conn.get();
            continue;
        }
        const int n = p.conn.read(buf, sizes[k % 7]);
        got.append(buf, static_cast<size_t>(n));
        if (n < sizes[k % 7]) break;  // fewer only at end of data
    }
    writer.join();
    EXPECT_TRUE(p.conn.get_eof());
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(p.conn.tellx(), static_cast<int64_t>(data.size()));
}

TEST(TcpStream, PeerCloseIsEndOfDataAndWritingToItFailsWithoutSignal) {
    connected_pair p;
    p.client.write(pt::string("last\n"));
    p.client.close();
    EXPECT_EQ(p.conn.line().str(), "last");
    EXPECT_TRUE(p.conn.get_eof());
    EXPECT_EQ(p.conn.line().str(), "");
    EXPECT_TRUE(p.conn.waitfor(0));  // readable: end of data

    // No SIGPIPE may reach us even where the process keeps the default action.
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    const std::string block(65536, 'x');
    const caught e = catch_estream([&] {
        for (int i = 0; i < 100; ++i) {
            p.conn.write(block.data(), static_cast<int>(block.size()));
            p.conn.flush();
        }
    });
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(e.thrown);
    EXPECT_EQ(e.message.rfind("Couldn't write: ", 0), 0u) << e.message;
    EXPECT_TRUE(e.code == EPIPE || e.code == ECONNRESET) << e.code;
    EXPECT_NE(e.message.find("[127.0.0.1:"), std::string::npos) << e.message;
    EXPECT_EQ(p.conn.get_status(), pt::IO_EOF);
}

TEST(TcpStream, WaitforSeesBufferedBytesAndTimesOut) {
    connected_pair p;
    EXPECT_FALSE(p.conn.waitfor(20));
    p.client.write(pt::string("a\nb\n"));
    p.client.flush();
    EXPECT_TRUE(p.conn.waitfor(5000));
    EXPECT_EQ(p.conn.line().str(), "a");
    EXPECT_TRUE(p.conn.waitfor(0));  // "b" is in the buffer
    EXPECT_EQ(p.conn.line().str(), "b");
    // Bytes that arrived before the wait: taken at once, none lost, and the
    // stream's position counts them; then the peer's close is readable.
    p.client.write(pt::string("cd\n"));
    p.client.flush();
    ASSERT_TRUE(kr_test::wait_until([&] { return p.conn.waitfor(0); }));
    EXPECT_EQ(p.conn.line().str(), "cd");
    EXPECT_EQ(p.conn.tellx(), 7);
    p.client.close();
    EXPECT_TRUE(p.conn.waitfor(5000));
    EXPECT_TRUE(p.conn.get_eof());
    pt::ipstream closed;
    EXPECT_EQ(catch_estream([&] { closed.waitfor(0); }).code, 5);
}

TEST(TcpStream, BlockedReadEndsWhenInterrupted) {
    connected_pair p;
    std::atomic<int> tid{0};
    std::string line = "unset";
    bool eof = false;
    std::thread reader([&] {
        tid = gettid_now();
        line = p.conn.line().str();
        eof = p.conn.get_eof();
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(wait_until_blocked(tid.load()));
    p.conn.interrupt();  // the owner's stop
    reader.join();
    EXPECT_EQ(line, "");
    EXPECT_TRUE(eof);
    EXPECT_TRUE(p.conn.get_interrupted());
    EXPECT_TRUE(p.client.get_eof());  // the peer saw the shutdown
    // An interrupted stream stays so.
    p.conn.close();
    pt::ipstream again(loopback, p.server.port);
    again.interrupt();
    const caught e = catch_estream([&] { again.open(); });
    EXPECT_EQ(e.code, ECANCELED);
}

TEST(TcpStream, BlockedWriteFailsWhenInterrupted) {
    connected_pair p;  // the server side never reads
    std::atomic<int> tid{0};
    caught e;
    std::thread writer([&] {
        tid = gettid_now();
        const std::string block(1 << 20, 'w');
        e = catch_estream([&] {
            for (int i = 0; i < 1000; ++i) p.client.write(block.data(), static_cast<int>(block.size()));
        });
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(wait_until_blocked(tid.load()));
    p.client.interrupt();
    writer.join();
    ASSERT_TRUE(e.thrown);
    EXPECT_EQ(e.code, EPIPE);
    EXPECT_EQ(e.message, "Couldn't write: Broken pipe [127.0.0.1:" + std::to_string(p.server.port) + "]");
}

TEST(TcpStream, ConnectFailuresLeaveNoSocketOpen) {
    const int port = kr_test::free_port();  // (the first picked holds a descriptor for the process)
    const int before = open_fd_count();
    pt::ipstream s("127.0.0.1", port);
    const caught refused = catch_estream([&] { s.open(); });
    EXPECT_EQ(refused.message,
              "Couldn't connect to remote host: Connection refused [127.0.0.1:" + std::to_string(port) + "]");
    EXPECT_EQ(refused.code, ECONNREFUSED);
    EXPECT_EQ(s.get_handle(), -1);
    EXPECT_EQ(open_fd_count(), before);
    s.close();

    pt::ipstream unresolvable("10.9.8.0", 80);
    const caught nohost = catch_estream([&] { unresolvable.open(); });
    EXPECT_EQ(nohost.message, "Host not found [10.9.8.0]");
    EXPECT_EQ(nohost.code, 2);
    EXPECT_EQ(open_fd_count(), before);
}

TEST(TcpServer, ServeTimesOutWithoutAClient) {
    loopback_server s;
    pt::ipstream conn;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.srv.serve(conn, -1, 100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_FALSE(conn.get_active());
}

// A burst of connections: each serve() after one that accepted takes the
// next pending connection at once, with its peer; when none is left it
// waits as usual and times out.
TEST(TcpServer, ABurstOfConnectionsIsAcceptedOneByOneThenServeWaits) {
    loopback_server s;
    std::vector<std::unique_ptr<pt::ipstream>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<pt::ipstream>(loopback, s.port));
        clients.back()->open();
    }
    std::vector<int> peer_ports;
    for (int i = 0; i < 3; ++i) {
        pt::ipstream conn;
        ASSERT_TRUE(s.srv.serve(conn, -1, 5000));
        EXPECT_TRUE(conn.get_active());
        EXPECT_EQ(conn.get_ip(), loopback);
        peer_ports.push_back(conn.get_port());
        conn.write("x", 1);
        conn.close();
    }
    std::vector<int> client_ports;
    for (auto& c : clients) client_ports.push_back(c->get_myport());
    std::sort(peer_ports.begin(), peer_ports.end());
    std::sort(client_ports.begin(), client_ports.end());
    EXPECT_EQ(peer_ports, client_ports);
    pt::ipstream none;
    EXPECT_FALSE(s.srv.serve(none, -1, 50));
    EXPECT_FALSE(none.get_active());
    for (auto& c : clients) EXPECT_EQ(c->get(), 'x');
}

TEST(TcpServer, PortInUseFailsTheSecondAddressAndKeepsTheFirstOpen) {
    const int port = kr_test::free_port();
    pt::ipstmserver srv;
    srv.bindall(port);
    srv.bindall(port);
    const caught e = catch_estream([&] { srv.poll(-1, 0); });
    EXPECT_EQ(e.message, "Couldn't bind address: Address already in use [*:" + std::to_string(port) + "]");
    EXPECT_EQ(e.code, EADDRINUSE);
    EXPECT_TRUE(srv.get_active());
    pt::ipstream client(loopback, port);
    EXPECT_FALSE(catch_estream([&] { client.open(); }).thrown);  // the first still listens
    client.close();
    srv.clear();
    EXPECT_EQ(srv.get_addrcount(), 0);
    EXPECT_EQ(catch_estream([&] { client.open(); }).code, ECONNREFUSED);
}

TEST(TcpServer, ARestartedServerGetsItsPortBack) {
    int port = 0;
    {
        connected_pair p;
        port = p.server.port;
        p.conn.close();  // the server side closes first: its end waits in TIME_WAIT
        EXPECT_TRUE(p.client.get_eof());
        p.client.close();
    }
    pt::ipstmserver again;
    again.bind(loopback, port);
    const caught e = catch_estream([&] { again.poll(-1, 0); });
    EXPECT_FALSE(e.thrown) << e.message;
}

TEST(TcpServer, OpenWithoutAddressesIsFatal) {
    EXPECT_EXIT(
        {
            pt::ipstmserver srv;
            srv.poll(-1, 0);
        },
        ::testing::ExitedWithCode(0x34), "Fatal \\[c0034\\]: No addresses specified to bind to");
}

// Reads one datagram from a socket, waiting up to 5 s.
std::string recv_datagram(int socket) {
    if (!pt::psockwait(socket, 5000)) return "(timeout)";
    char buf[2048];
    const ssize_t n = ::recv(socket, buf, sizeof buf, 0);
    return n < 0 ? "(error)" : std::string(buf, static_cast<size_t>(n));
}

int local_port(int socket) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

TEST(Udp, UnicastRoundTripAnswersTheSender) {
    pt::ipmsgserver srv;
    srv.bind(loopback, 0);
    srv.poll(-1, 0);
    const int port = srv.get_boundport(0);

    const caught early = catch_estream([&] { srv.sendto("x", 1, loopback, port); });
    EXPECT_EQ(early.code, 22);
    EXPECT_EQ(early.message.rfind("Couldn't write", 0), 0u) << early.message;

    pt::ipmessage msg(loopback, port);
    EXPECT_EQ(msg.send(pt::string("hello")), 5);
    ASSERT_TRUE(srv.poll(-1, 5000));
    EXPECT_EQ(srv.receive(100).str(), "hello");
    EXPECT_EQ(srv.get_ip(), loopback);
    EXPECT_EQ(srv.get_port(), local_port(msg.get_handle()));
    EXPECT_EQ(srv.sendto("world", 5, srv.get_ip(), srv.get_port()), 5);
    EXPECT_EQ(recv_datagram(msg.get_handle()), "world");

    msg.send(pt::string("0123456789"));
    char small[4];
    EXPECT_EQ(srv.receive(small, 4), 4);  // a longer datagram is cut
    EXPECT_EQ(std::string(small, 4), "0123");
    EXPECT_FALSE(srv.poll(-1, 0));
}

// The datagrams waiting on a server are read in batches: each with its
// sender, a longer one cut; none waiting reads 0 at once; a failure of
// the read raises.
TEST(Udp, WaitingDatagramsAreReadInBatches) {
    pt::ipmsgserver srv;
    pt::datagram_batch batch(4, 8);
    EXPECT_EQ(catch_estream([&] { srv.receive_waiting(batch); }).code, 22);  // no address
    srv.bind(loopback, 0);
    EXPECT_EQ(catch_estream([&] { srv.receive_waiting(batch); }).code, 22);  // not open
    srv.poll(-1, 0);
    const int port = srv.get_boundport(0);
    EXPECT_EQ(srv.receive_waiting(batch), 0);

    pt::ipmessage a(loopback, port);
    pt::ipmessage b(loopback, port);
    for (const char* text : {"one", "two", "three", "four", "a longer one", "six"}) {
        (text[0] == 't' ? b : a).send(pt::string(text));
    }
    ASSERT_TRUE(pt::psockwait(srv.get_addr(0)->get_handle(), 5000));
    std::vector<std::string> texts;
    std::vector<int> ports;
    for (int n; texts.size() < 6 && (n = srv.receive_waiting(batch)) >= 0;) {
        ASSERT_LE(n, 4);
        for (int i = 0; i < n; ++i) {
            texts.emplace_back(batch.data(i), static_cast<std::size_t>(batch.length(i)));
            ports.push_back(batch.port(i));
            EXPECT_EQ(batch.sender(i), loopback);
        }
        if (n == 0) {
            ASSERT_TRUE(pt::psockwait(srv.get_addr(0)->get_handle(), 5000));
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three", "four", "a longer", "six"}));
    const int pa = local_port(a.get_handle()), pb = local_port(b.get_handle());
    EXPECT_EQ(ports, (std::vector<int>{pa, pb, pb, pa, pa, pa}));
    // The last sender is the one answered.
    EXPECT_EQ(srv.get_port(), pa);
    EXPECT_EQ(srv.sendto("back", 4, srv.get_ip(), srv.get_port()), 4);
    EXPECT_EQ(recv_datagram(a.get_handle()), "back");
    EXPECT_EQ(srv.receive_waiting(batch), 0);

    // What is no socket.
    errno = 0;
    EXPECT_EQ(batch.read(-1), -1);
    EXPECT_EQ(errno, EBADF);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    errno = 0;
    EXPECT_EQ(batch.read(file), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    // A failure of the server's read raises with its reason.
    ASSERT_GE(::dup3(file, srv.get_addr(0)->get_handle(), O_CLOEXEC), 0);
    ::close(file);
    const caught failed = catch_estream([&] { srv.receive_waiting(batch); });
    EXPECT_EQ(failed.code, ENOTSOCK);
    EXPECT_EQ(failed.message.rfind("Couldn't read: ", 0), 0u) << failed.message;
}

TEST(Udp, AnswersFromTheSocketTheDatagramCameIn) {
    const pt::ipaddress second(127, 0, 0, 2);
    pt::ipmsgserver srv;
    srv.bind(loopback, 0);
    srv.bind(second, 0);
    srv.poll(-1, 0);
    pt::ipmessage msg(second, srv.get_boundport(1));
    msg.send(pt::string("ping"));
    EXPECT_EQ(srv.receive(16).str(), "ping");
    EXPECT_EQ(srv.get_handle(), srv.get_addr(1)->get_handle());
    srv.sendto("pong", 4, srv.get_ip(), srv.get_port());
    ASSERT_TRUE(pt::psockwait(msg.get_handle(), 5000));
    char buf[16];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(msg.get_handle(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "pong");
    EXPECT_EQ(pt::ipaddress(from.sin_addr.s_addr), second);  // the address the sender talked to
}

// send_now never waits: on a home network of the test's own, datagrams to
// a neighbour that never answers its address requests wait in the send
// buffer until it is full, and then the next is refused at once (EAGAIN);
// the kernel's refusals on the way are reported the same way; any other
// failure raises as sendto's do.
TEST(Udp, SendNowDropsWhatCannotGoOutAtOnce) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    ASSERT_EQ(std::system("ip route add unreachable 10.98.0.0/16 && ip route add prohibit 10.97.0.0/16"), 0);
    pt::ipmsgserver srv;
    srv.bind(pt::ipaddress(10, 99, 0, 1), 0);
    srv.poll(-1, 0);
    const int port = srv.get_boundport(0);
    const caught early = catch_estream([&] { srv.send_now("x", 1, loopback, port); });
    EXPECT_EQ(early.code, 22);
    pt::ipmessage msg(pt::ipaddress(10, 99, 0, 1), port);
    msg.send(pt::string("hello"));
    EXPECT_EQ(srv.receive(16).str(), "hello");
    EXPECT_EQ(srv.send_now("world", 5, srv.get_ip(), srv.get_port()), 5);
    EXPECT_EQ(recv_datagram(msg.get_handle()), "world");

    int queued = -1, size = 0;
    ASSERT_TRUE(pt::psocksendqueue(srv.get_handle(), queued, size));
    EXPECT_EQ(queued, 0);
    EXPECT_GT(size, 0);
    const int small = 4096;
    ASSERT_EQ(::setsockopt(srv.get_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string answer(400, 'a');
    const pt::ipaddress absent(10, 99, 0, 77);
    int sent = 0;
    errno = 0;
    while (sent < 100 && srv.send_now(answer.data(), 400, absent, 1900) == 400) ++sent;
    EXPECT_LT(sent, 100);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_TRUE(pt::psocksendqueue(srv.get_handle(), queued, size));
    EXPECT_GT(queued, 0);
    EXPECT_EQ(size, 2 * small);
    // The blocking send would wait here; the answer to the good sender is
    // refused as well while the buffer is full.
    EXPECT_EQ(srv.send_now("again", 5, srv.get_ip(), srv.get_port()), -1);

    errno = 0;
    EXPECT_EQ(srv.send_now("x", 1, pt::ipaddress(10, 98, 0, 1), 1900), -1);
    EXPECT_EQ(errno, EHOSTUNREACH);
    errno = 0;
    EXPECT_EQ(srv.send_now("x", 1, pt::ipaddress(10, 96, 0, 1), 1900), -1);  // no route at all
    EXPECT_EQ(errno, ENETUNREACH);
    const caught refused = catch_estream([&] { srv.send_now("x", 1, pt::ipaddress(10, 97, 0, 1), 1900); });
    EXPECT_EQ(refused.code, EACCES);
    EXPECT_EQ(refused.message.rfind("Couldn't write: ", 0), 0u) << refused.message;
}

namespace {

// Sends, from the other end of the test's veth pair (v1), an ICMP report
// from `reporter` to 10.99.0.1 that a datagram 10.99.0.1:`port` ->
// `destination`:1900 found its host unreachable, as any host of the
// network can forge one.
bool send_forged_unreachable(uint32_t reporter, int port, uint32_t destination) {
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) return false;
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = static_cast<int>(::if_nametoindex("v1"));
    // To v0's own link address.
    ifreq v0{};
    std::strncpy(v0.ifr_name, "v0", sizeof v0.ifr_name - 1);
    unsigned char frame[14 + 20 + 8 + 20 + 8] = {};
    if (::ioctl(fd, SIOCGIFHWADDR, &v0) != 0) {
        ::close(fd);
        return false;
    }
    std::memcpy(frame, v0.ifr_hwaddr.sa_data, 6);
    const unsigned char source_mac[6] = {0x02, 0, 0, 0, 0, 0x09};
    std::memcpy(frame + 6, source_mac, 6);
    frame[12] = 0x08;
    auto put16 = [](unsigned char* p, uint32_t v) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    };
    auto put32 = [&](unsigned char* p, uint32_t v) {
        put16(p, v >> 16);
        put16(p + 2, v & 0xffff);
    };
    auto checksum = [](const unsigned char* p, std::size_t n) {
        uint32_t sum = 0;
        for (std::size_t i = 0; i < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
        while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
        return ~sum & 0xffff;
    };
    auto ip_header = [&](unsigned char* ip, uint32_t from, uint32_t dest, unsigned protocol, std::size_t length) {
        ip[0] = 0x45;
        put16(ip + 2, static_cast<uint32_t>(length));
        ip[8] = 64;
        ip[9] = static_cast<unsigned char>(protocol);
        put32(ip + 12, from);
        put32(ip + 16, dest);
        put16(ip + 10, checksum(ip, 20));
    };
    const uint32_t own = 10u << 24 | 99u << 16 | 1;
    ip_header(frame + 14, reporter, own, 1, sizeof frame - 14);
    unsigned char* icmp = frame + 34;
    icmp[0] = 3;  // destination unreachable
    icmp[1] = 1;  // host unreachable
    ip_header(icmp + 8, own, destination, 17, 28);
    put16(icmp + 28, static_cast<uint32_t>(port));
    put16(icmp + 30, 1900);
    put16(icmp + 32, 9);
    put16(icmp + 2, checksum(icmp, sizeof frame - 34));
    const bool sent = ::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                      ::send(fd, frame, sizeof frame, 0) == static_cast<ssize_t>(sizeof frame);
    ::close(fd);
    return sent;
}

}  // namespace

// A socket that keeps what its datagrams met (IP_RECVERR): a datagram to a
// neighbour that never answers its address requests is reported, with its
// destination, once the kernel gives up on it; the error the kernel also
// reports to the socket's next read or send fails neither; a port that is
// closed is no unreachable host, nor is one that another host reports.
TEST(Udp, HostsThatCannotBeReachedAreReported) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    // The kernel gives up after one address request of 100 ms.
    ASSERT_EQ(std::system("echo 1 > /proc/sys/net/ipv4/neigh/v0/mcast_solicit && "
                          "echo 100 > /proc/sys/net/ipv4/neigh/v0/retrans_time_ms"),
              0);
    pt::ipmsgserver srv;
    srv.bind(pt::ipaddress(10, 99, 0, 1), 0);
    srv.poll(-1, 0);
    const int socket = srv.get_addr(0)->get_handle();
    ASSERT_TRUE(pt::psockrecverr(socket));
    pt::ipmessage peer(pt::ipaddress(10, 99, 0, 1), srv.get_boundport(0));
    peer.send(pt::string("hello"));
    EXPECT_EQ(srv.receive(16).str(), "hello");
    std::vector<pt::ipaddress> unreachable;
    const pt::ipaddress own(10, 99, 0, 1);
    EXPECT_EQ(pt::psockunreachable(socket, unreachable, 16, own), 0);  // none yet

    // A closed port answers (ICMP port unreachable): an error, no
    // unreachable host.
    {
        pt::ipmsgserver closed;
        closed.bind(pt::ipaddress(10, 99, 0, 1), 0);
        closed.poll(-1, 0);
        const int port = closed.get_boundport(0);
        closed.close();
        EXPECT_EQ(srv.send_now("x", 1, pt::ipaddress(10, 99, 0, 1), port), 1);
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return pt::psockunreachable(socket, unreachable, 16, own) == 1; }, 5000));
    EXPECT_TRUE(unreachable.empty());

    // A host of the network says the datagrams to 10.99.0.78 find no host:
    // read, and left out; the same report read as its own is taken (it
    // came).
    const uint32_t forger = 10u << 24 | 99u << 16 | 200, victim = 10u << 24 | 99u << 16 | 78;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(send_forged_unreachable(forger, srv.get_boundport(0), victim));
    ASSERT_TRUE(kr_test::wait_until([&] { return pt::psockunreachable(socket, unreachable, 1, own) == 1; }, 5000));
    EXPECT_TRUE(unreachable.empty());
    ASSERT_TRUE(kr_test::wait_until(
        [&] { return pt::psockunreachable(socket, unreachable, 1, pt::ipaddress(htonl(forger))) == 1; }, 5000));
    EXPECT_EQ(unreachable, (std::vector<pt::ipaddress>{pt::ipaddress(htonl(victim))}));
    unreachable.clear();

    const pt::ipaddress absent(10, 99, 0, 77);
    auto error_waits = [&] {
        pollfd p{socket, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
    };
    EXPECT_EQ(srv.send_now("x", 1, absent, 1900), 1);
    ASSERT_TRUE(kr_test::wait_until(error_waits, 5000));
    // The read goes on past the error the kernel reports with it.
    pt::datagram_batch batch(4, 16);
    peer.send(pt::string("again"));
    ASSERT_TRUE(kr_test::wait_until([&] { return kr_test::udp_receive_queue(srv.get_boundport(0)) > 0; }, 5000));
    ASSERT_EQ(srv.receive_waiting(batch), 1);
    EXPECT_EQ(std::string(batch.data(0), static_cast<std::size_t>(batch.length(0))), "again");
    // And so does a send.
    EXPECT_EQ(srv.send_now("y", 1, absent, 1900), 1);
    ASSERT_TRUE(kr_test::wait_until(error_waits, 5000));
    EXPECT_EQ(srv.send_now("back", 4, srv.get_ip(), srv.get_port()), 4);
    EXPECT_EQ(recv_datagram(peer.get_handle()), "back");
    ASSERT_TRUE(kr_test::wait_until(
        [&] {
            pt::psockunreachable(socket, unreachable, 1, own);
            return unreachable.size() >= 2;
        },
        5000));
    for (const pt::ipaddress& a : unreachable) EXPECT_EQ(a, absent);
    EXPECT_FALSE(error_waits());

    // What is no socket.
    errno = 0;
    EXPECT_FALSE(pt::psockrecverr(-1));
    EXPECT_EQ(errno, EBADF);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    errno = 0;
    EXPECT_EQ(pt::psockunreachable(file, unreachable, 4, own), -1);
    EXPECT_EQ(errno, ENOTSOCK);
    ::close(file);
    for (int code : {ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN, EPROTO})
        EXPECT_TRUE(pt::async_socket_error(code));
    for (int code : {0, EAGAIN, ENOBUFS, EACCES, EBADF, ENOTSOCK, EMSGSIZE}) EXPECT_FALSE(pt::async_socket_error(code));
}

TEST(Udp, SendQueueOfWhatIsNoSocket) {
    int queued = 7, size = 7;
    errno = 0;
    EXPECT_FALSE(pt::psocksendqueue(-1, queued, size));
    EXPECT_EQ(errno, EBADF);
    // A terminal has an output queue but no socket options.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    errno = 0;
    EXPECT_FALSE(pt::psocksendqueue(terminal, queued, size));
    EXPECT_EQ(errno, ENOTSOCK);
    ::close(terminal);
    EXPECT_EQ(queued, 7);
    EXPECT_EQ(size, 7);
}

// The SSDP pattern: the listener records its socket and joins the group on
// the announced interface; the sender picks that interface.
class group_listener : public pt::ipmsgserver {
public:
    int socket = -1;

protected:
    void sockopt(int s) override {
        socket = s;
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
};

class group_sender : public pt::ipmessage {
public:
    using pt::ipmessage::ipmessage;
    bool interface_set = false;

protected:
    void sockopt(int s) override { interface_set = pt::psockmcastif(s, loopback); }
};

TEST(Udp, MulticastRoundTripOnLoopback) {
    const pt::ipaddress group(239, 255, 255, 250);
    group_listener srv;
    srv.bindall(0);
    srv.poll(-1, 0);
    const int port = srv.get_boundport(0);
    ASSERT_TRUE(pt::psockjoingroup(srv.socket, group, loopback)) << std::strerror(errno);

    group_sender out(group, port);
    const std::string search = "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\n\r\n";
    EXPECT_EQ(out.send(search.data(), static_cast<int>(search.size())), static_cast<int>(search.size()));
    EXPECT_TRUE(out.interface_set);
    ASSERT_TRUE(srv.poll(-1, 5000));
    EXPECT_EQ(srv.receive(2048).str(), search);
    EXPECT_EQ(srv.get_ip(), loopback);

    srv.sendto("HTTP/1.1 200 OK\r\n\r\n", 19, srv.get_ip(), srv.get_port());  // unicast answer
    EXPECT_EQ(recv_datagram(out.get_handle()), "HTTP/1.1 200 OK\r\n\r\n");

    EXPECT_TRUE(pt::psockleavegroup(srv.socket, group, loopback));
    EXPECT_FALSE(pt::psockleavegroup(srv.socket, group, loopback));  // no longer a member
}

}  // namespace

namespace {

// A datagram socket bound to an address, any port.
class udp_end {
public:
    explicit udp_end(const std::string& address) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~udp_end() { ::close(fd_); }
    udp_end(const udp_end&) = delete;
    udp_end& operator=(const udp_end&) = delete;

    int fd() const { return fd_; }
    int port() const { return port_; }
    void send_to(const udp_end& to, const std::string& text) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(to.port_));
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram's text; "" after the time-out.
    std::string receive(int timeout_ms) const {
        if (!pt::psockwait(fd_, timeout_ms)) return "";
        char buf[256];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Which of the addresses (each sending its own name, in order) reach the
// receiver: the datagram of a last, never dropped, sender ends the look,
// since every datagram sent before it has been queued or dropped by then.
std::vector<std::string> arriving(const udp_end& receiver, const std::vector<std::string>& addresses,
                                  const std::string& last = "127.0.0.1") {
    for (const std::string& a : addresses) udp_end(a).send_to(receiver, a);
    udp_end(last).send_to(receiver, "end");
    std::vector<std::string> got;
    for (std::string text = receiver.receive(5000); !text.empty() && text != "end"; text = receiver.receive(5000)) {
        got.push_back(text);
    }
    return got;
}

std::vector<pt::ipaddress> addresses_of(const std::vector<std::string>& texts) {
    std::vector<pt::ipaddress> out;
    for (const std::string& t : texts) out.push_back(pt::phostbyname(t.c_str()));
    return out;
}

using names = std::vector<std::string>;

}  // namespace

namespace {

// 127.1.<k / 100>.<odd>: every other address, no two of them neighbours;
// the filter keeps them by block of 32.
std::string scattered_sender(int k) {
    return "127.1." + std::to_string(k / 100) + "." + std::to_string(1 + 2 * (k % 100));
}

// One address in each block of 32 (127.2.0.5, 127.2.0.37, ...; k < 8192):
// each one alone in the filter.
std::string lone_sender(int k) {
    return "127." + std::to_string(2 + k / 2048) + "." + std::to_string(k / 8 % 256) + "." +
           std::to_string(32 * (k % 8) + 5);
}

}  // namespace

TEST(SenderFilter, DropsExactlyTheListedSenders) {
    udp_end receiver("127.0.0.1");
    // Thousands of senders as a flood forged from many addresses sends
    // them: every other address, lone ones, a run of 4096 neighbours
    // (127.3.0.0 to 127.3.15.255), and a block that mixes them; in no order,
    // so that the searches have every shape of branch.
    names listed;
    for (int k = 0; k < 1000; ++k) listed.push_back(scattered_sender(k));
    for (int k = 0; k < 1000; ++k) listed.push_back(lone_sender(k));
    for (const char* a :
         {"127.4.0.1", "127.4.0.2", "127.4.0.5", "127.4.0.9", "127.4.0.13", "127.4.0.40", "127.4.0.50"}) {
        listed.push_back(a);
    }
    names order;
    for (std::size_t i = 0; i < listed.size(); ++i) order.push_back(listed[i * 37 % listed.size()]);
    std::vector<pt::ipaddress> senders = addresses_of(order);
    for (int i = 0; i < 4096; ++i) senders.emplace_back(127, 3, i / 256, i % 256);
    std::size_t taken = 0;
    ASSERT_TRUE(pt::psockdropsenders(receiver.fd(), senders, nullptr, &taken)) << std::strerror(errno);
    EXPECT_EQ(taken, listed.size() + 4096u);
    // Neighbours of listed addresses, and others, pass.
    const names others{"127.1.0.2",  "127.1.0.0",   "127.1.9.200",   "127.1.10.1", "127.2.0.4", "127.2.0.6",
                       "127.2.0.36", "127.2.125.5", "127.2.255.255", "127.3.16.0", "127.4.0.3", "127.4.0.4",
                       "127.4.0.6",  "127.4.0.10",  "127.4.0.41",    "127.9.9.9",  "127.0.0.2"};
    names probes = others;
    for (std::size_t i = 0; i < listed.size(); i += 7) probes.push_back(listed[i]);
    for (const char* a : {"127.3.0.0", "127.3.7.7", "127.3.15.255", "127.4.0.1", "127.4.0.2", "127.4.0.5", "127.4.0.13",
                          "127.4.0.40", "127.4.0.50", "127.1.9.199", "127.2.124.229"}) {
        probes.push_back(a);
    }
    EXPECT_EQ(arriving(receiver, probes), others);

    // A new list replaces the old one.
    ASSERT_TRUE(
        pt::psockdropsenders(receiver.fd(), addresses_of({"127.0.0.5", "127.0.0.5", "127.0.0.6"}), nullptr, &taken));
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(arriving(receiver, {listed[0], "127.3.0.1", "127.0.0.5", "127.0.0.6", "127.0.0.7"}),
              (names{listed[0], "127.3.0.1", "127.0.0.7"}));
    // An empty list removes the filter, twice over.
    EXPECT_TRUE(pt::psockdropsenders(receiver.fd(), {})) << std::strerror(errno);
    EXPECT_EQ(arriving(receiver, {"127.0.0.5", "127.0.0.6"}), (names{"127.0.0.5", "127.0.0.6"}));
    EXPECT_TRUE(pt::psockdropsenders(receiver.fd(), {})) << std::strerror(errno);
}

// Beyond the filter's room, the senders listed first are dropped (with any
// neighbours of theirs), the last ones pass.
TEST(SenderFilter, TakesTheFirstSendersBeyondItsRoom) {
    udp_end receiver("127.0.0.1");
    std::vector<pt::ipaddress> senders;
    for (int k = 0; k < 6000; ++k) senders.push_back(addresses_of({lone_sender(k)})[0]);
    // Neighbours of the first sender (127.2.0.5), late in the list.
    for (int i = 6; i <= 30; ++i) senders.emplace_back(127, 2, 0, i);
    std::size_t taken = 0;
    ASSERT_TRUE(pt::psockdropsenders(receiver.fd(), senders, nullptr, &taken)) << std::strerror(errno);
    EXPECT_GT(taken, 2000u);
    EXPECT_LT(taken, 6000u);
    EXPECT_EQ(arriving(receiver, {lone_sender(0), "127.2.0.20", lone_sender(1000), lone_sender(5999), "127.2.0.31"}),
              (names{lone_sender(5999), "127.2.0.31"}));
}

namespace {

// The classic socket filter the kernel holds for the socket, as it was
// given (empty when none or on failure).
std::vector<sock_filter> attached_filter(int socket) {
    socklen_t count = 0;
    if (::getsockopt(socket, SOL_SOCKET, SO_GET_FILTER, nullptr, &count) != 0 || count == 0) return {};
    std::vector<sock_filter> code(count);
    if (::getsockopt(socket, SOL_SOCKET, SO_GET_FILTER, code.data(), &count) != 0) return {};
    code.resize(count);
    return code;
}

// Runs a classic socket filter on an IPv4 datagram from `source` (host
// order), as the kernel does: whether it keeps the datagram. The only
// packet word a sender filter may load is the source address; anything
// else (or a program that runs off its end) fails the test.
bool filter_keeps(const std::vector<sock_filter>& code, uint32_t source) {
    uint32_t a = 0, x = 0, mem[BPF_MEMWORDS] = {};
    for (std::size_t pc = 0; pc < code.size(); ++pc) {
        const sock_filter& f = code[pc];
        const uint32_t operand = BPF_SRC(f.code) == BPF_X ? x : f.k;
        switch (BPF_CLASS(f.code)) {
            case BPF_LD:
                if (BPF_MODE(f.code) == BPF_ABS && BPF_SIZE(f.code) == BPF_W &&
                    f.k == static_cast<uint32_t>(SKF_NET_OFF) + 12) {
                    a = source;
                } else if (BPF_MODE(f.code) == BPF_IMM) {
                    a = f.k;
                } else if (BPF_MODE(f.code) == BPF_MEM) {
                    a = mem[f.k];
                } else {
                    ADD_FAILURE() << "load " << f.code << " at " << pc;
                    return true;
                }
                break;
            case BPF_LDX:
                x = BPF_MODE(f.code) == BPF_MEM ? mem[f.k] : f.k;
                break;
            case BPF_ST:
                mem[f.k] = a;
                break;
            case BPF_STX:
                mem[f.k] = x;
                break;
            case BPF_ALU:
                switch (BPF_OP(f.code)) {
                    case BPF_ADD:
                        a += operand;
                        break;
                    case BPF_SUB:
                        a -= operand;
                        break;
                    case BPF_AND:
                        a &= operand;
                        break;
                    case BPF_OR:
                        a |= operand;
                        break;
                    case BPF_LSH:
                        a = operand < 32 ? a << operand : 0;
                        break;
                    case BPF_RSH:
                        a = operand < 32 ? a >> operand : 0;
                        break;
                    default:
                        ADD_FAILURE() << "alu " << f.code << " at " << pc;
                        return true;
                }
                break;
            case BPF_JMP: {
                if (BPF_OP(f.code) == BPF_JA) {
                    pc += f.k;
                    break;
                }
                bool taken = false;
                switch (BPF_OP(f.code)) {
                    case BPF_JEQ:
                        taken = a == operand;
                        break;
                    case BPF_JGT:
                        taken = a > operand;
                        break;
                    case BPF_JGE:
                        taken = a >= operand;
                        break;
                    case BPF_JSET:
                        taken = (a & operand) != 0;
                        break;
                    default:
                        ADD_FAILURE() << "jump " << f.code << " at " << pc;
                        return true;
                }
                pc += taken ? f.jt : f.jf;
                break;
            }
            case BPF_RET:
                return (BPF_RVAL(f.code) == BPF_A ? a : f.k) != 0;
            case BPF_MISC:
                if (BPF_MISCOP(f.code) == BPF_TAX) {
                    x = a;
                } else {
                    a = x;
                }
                break;
        }
    }
    ADD_FAILURE() << "the program runs off its end for " << source;
    return true;
}

}  // namespace

// The program the kernel is given drops exactly the listed senders of the
// admitted sets and everyone outside them, over random lists of every shape
// (lone addresses, runs, blocks of 32 broken up by runs, repeats, any
// order), and `taken` counts the senders it drops.
TEST(SenderFilter, TheProgramMatchesItsSetsOnRandomLists) {
    udp_end receiver("127.0.0.1");
    // The set a block once split in two around a run: its later half
    // reached the socket. Checked on the kernel itself first.
    std::vector<pt::ipaddress> split;
    for (int i : {0, 2, 4, 6, 7, 9, 11, 13}) split.emplace_back(127, 9, 0, 32 + i);
    std::size_t taken = 0;
    ASSERT_TRUE(pt::psockdropsenders(receiver.fd(), split, nullptr, &taken)) << std::strerror(errno);
    EXPECT_EQ(taken, split.size());
    EXPECT_EQ(arriving(receiver, {"127.9.0.33", "127.9.0.38", "127.9.0.41", "127.9.0.45", "127.9.0.46"}),
              (names{"127.9.0.33", "127.9.0.46"}));

    std::mt19937 random(20240607);
    auto below = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const uint32_t base = 0x0a630000;  // 10.99.0.0: the lists crowd 10.99.0.0/22
    constexpr uint32_t area = 1024;
    int failed_sets = 0;
    for (int round = 0; round < 400 && failed_sets < 3; ++round) {
        std::vector<uint32_t> listed;
        const uint32_t pieces = 1 + below(40);
        for (uint32_t p = 0; p < pieces; ++p) {
            const uint32_t at = base + below(area);
            switch (below(5)) {
                case 0:  // a lone address
                    listed.push_back(at);
                    break;
                case 1:  // a run
                    for (uint32_t i = 0, n = 2 + below(40); i < n && at + i < base + area; ++i)
                        listed.push_back(at + i);
                    break;
                case 2:  // every other address of a stretch
                    for (uint32_t i = 0, n = 3 + below(12); i < n && at + 2 * i < base + area; ++i)
                        listed.push_back(at + 2 * i);
                    break;
                case 3:  // an address of another network
                    listed.push_back(below(UINT32_MAX));
                    break;
                default:  // a repeat
                    if (!listed.empty()) listed.push_back(listed[below(static_cast<uint32_t>(listed.size()))]);
            }
        }
        if (listed.empty()) listed.push_back(base);
        std::shuffle(listed.begin(), listed.end(), random);
        std::optional<std::vector<pt::ipmask>> admitted;
        if (below(3) == 0) {
            // 10.99.0.0/23, 10.99.2.* with a last byte below 128, and the
            // marker's address.
            admitted = std::vector<pt::ipmask>{{pt::ipaddress(10, 99, 0, 0), pt::ipaddress(255, 255, 254, 0)},
                                               {pt::ipaddress(10, 99, 2, 0), pt::ipaddress(255, 255, 255, 128)},
                                               {pt::ipaddress(127, 0, 0, 1), pt::ipaddress(255, 255, 255, 255)}};
        }
        auto admits = [&](uint32_t a) {
            if (!admitted) return true;
            for (const pt::ipmask& m : *admitted) {
                if ((a & ntohl(m.mask.ldata)) == (ntohl(m.value.ldata) & ntohl(m.mask.ldata))) return true;
            }
            return false;
        };
        std::vector<pt::ipaddress> senders;
        for (uint32_t a : listed) senders.emplace_back(htonl(a));
        ASSERT_TRUE(pt::psockfiltersenders(receiver.fd(), admitted, senders, nullptr, &taken)) << std::strerror(errno);
        const std::vector<sock_filter> code = attached_filter(receiver.fd());
        ASSERT_FALSE(code.empty());
        const std::set<uint32_t> distinct(listed.begin(), listed.end());
        std::set<uint32_t> probes(distinct);
        for (uint32_t a = base - 64; a < base + area + 64; ++a) probes.insert(a);
        for (int i = 0; i < 200; ++i) probes.insert(below(UINT32_MAX));
        std::size_t dropped_listed = 0;
        std::vector<std::string> wrong;
        for (uint32_t a : probes) {
            const bool keeps = filter_keeps(code, a);
            const bool is_listed = distinct.count(a) != 0;
            if (keeps == (is_listed || !admits(a))) {
                wrong.push_back(pt::iptostring(pt::ipaddress(htonl(a))).str() + (keeps ? " kept" : " dropped"));
            }
            if (is_listed && (!keeps || !admits(a))) ++dropped_listed;
        }
        EXPECT_TRUE(wrong.empty()) << "round " << round << ": " << wrong.size() << " wrong, first " << wrong[0];
        EXPECT_EQ(taken, distinct.size()) << "round " << round;
        EXPECT_EQ(dropped_listed, distinct.size()) << "round " << round;
        if (!wrong.empty() || taken != distinct.size()) ++failed_sets;
    }
    EXPECT_EQ(failed_sets, 0);
}

// Beyond the filter's room the program still drops exactly what `taken`
// counts, the senders listed first among them (the `leading` ones, up to the
// first it leaves out), and nobody else.
TEST(SenderFilter, TheProgramBeyondItsRoomDropsWhatItCounts) {
    udp_end receiver("127.0.0.1");
    std::mt19937 random(7);
    int neighbours_taken = 0;  // rounds where items taken hold senders after the first left out
    for (int round = 0; round < 6; ++round) {
        std::vector<uint32_t> listed;
        // Thousands of scattered senders, blocks split by runs among them.
        for (int i = 0; i < 9000; ++i) listed.push_back(0x0a000000 + static_cast<uint32_t>(random() % (1u << 20)));
        for (int b = 0; b < 50; ++b) {
            const uint32_t at = 0x0b000000 + 64 * static_cast<uint32_t>(b);
            for (uint32_t i : {0u, 2u, 4u, 6u, 7u, 9u, 11u, 13u}) listed.push_back(at + i);
        }
        std::shuffle(listed.begin() + 1, listed.end(), random);
        std::vector<pt::ipaddress> senders;
        for (uint32_t a : listed) senders.emplace_back(htonl(a));
        std::size_t taken = 0, leading = 0;
        ASSERT_TRUE(pt::psockdropsenders(receiver.fd(), senders, nullptr, &taken, &leading)) << std::strerror(errno);
        const std::vector<sock_filter> code = attached_filter(receiver.fd());
        ASSERT_FALSE(code.empty());
        EXPECT_LE(code.size(), static_cast<std::size_t>(pt::max_filter_length));
        const std::set<uint32_t> distinct(listed.begin(), listed.end());
        std::size_t dropped = 0;
        for (uint32_t a : distinct) dropped += filter_keeps(code, a) ? 0 : 1;
        EXPECT_EQ(dropped, taken) << "round " << round;
        EXPECT_GT(taken, 1000u);
        EXPECT_LT(taken, distinct.size());
        EXPECT_FALSE(filter_keeps(code, listed[0]));
        // Every one of the first `leading` is dropped, and the next one passes.
        ASSERT_LT(leading, listed.size()) << "round " << round;
        std::size_t kept_among_leading = 0;
        for (std::size_t i = 0; i < leading; ++i) kept_among_leading += filter_keeps(code, listed[i]) ? 1 : 0;
        EXPECT_EQ(kept_among_leading, 0u) << "round " << round << ", leading " << leading;
        EXPECT_TRUE(filter_keeps(code, listed[leading])) << "round " << round;
        if (leading < taken) ++neighbours_taken;
        // Nobody unlisted, the neighbours of listed senders among them.
        for (uint32_t a : distinct) {
            for (uint32_t n : {a - 1, a + 1}) {
                if (distinct.count(n) == 0) {
                    EXPECT_TRUE(filter_keeps(code, n)) << n;
                }
            }
        }
    }
    EXPECT_GT(neighbours_taken, 0);
}

namespace {

// The addresses whose bits under the mask equal the value's.
pt::ipmask address_set(const std::string& value, const std::string& mask) {
    in_addr v{}, m{};
    ::inet_pton(AF_INET, value.c_str(), &v);
    ::inet_pton(AF_INET, mask.c_str(), &m);
    return pt::ipmask{pt::ipaddress(v.s_addr), pt::ipaddress(m.s_addr)};
}

}  // namespace

// Only the senders of the admitted sets reach the socket, and of those not
// the dropped ones.
TEST(SenderFilter, AdmitsOnlyTheAdmittedSets) {
    udp_end receiver("127.0.0.1");
    // The end marker's sender, 127.1.*.*, 127.*.*.7 and 127.2.3.*, in no
    // order, one twice, one with value bits outside its mask.
    const std::vector<pt::ipmask> admitted{
        address_set("127.2.3.0", "255.255.255.0"), address_set("127.0.0.7", "255.0.0.255"),
        address_set("127.1.77.1", "255.255.0.0"),  address_set("127.0.0.1", "255.255.255.255"),
        address_set("127.2.3.0", "255.255.255.0"),
    };
    ASSERT_TRUE(pt::psockfiltersenders(receiver.fd(), admitted, addresses_of({"127.1.5.5", "127.2.3.4"})))
        << std::strerror(errno);
    EXPECT_EQ(arriving(receiver, {"127.1.0.9", "127.1.5.5", "127.3.0.7", "127.3.0.8", "127.2.3.9", "127.2.3.4",
                                  "127.2.4.1", "127.9.9.9", "127.0.0.2"}),
              (names{"127.1.0.9", "127.3.0.7", "127.2.3.9"}));
    // Admitted sets without dropped senders.
    ASSERT_TRUE(pt::psockfiltersenders(receiver.fd(), admitted, {}));
    EXPECT_EQ(arriving(receiver, {"127.1.5.5", "127.3.9.8", "127.3.9.7"}), (names{"127.1.5.5", "127.3.9.7"}));

    // The most sets, beside thousands of dropped senders.
    std::vector<pt::ipmask> most{address_set("127.0.0.1", "255.255.255.255")};
    for (int i = 1; i < pt::max_admitted_sets; ++i) {
        most.push_back(address_set("127.5." + std::to_string(i % 256) + "." + std::to_string(i / 256 * 4),
                                   i % 2 ? "255.255.255.252" : "255.255.255.255"));
    }
    std::vector<pt::ipaddress> dropped;
    for (int i = 0; i < 2000; ++i) dropped.emplace_back(127, 5, 1 + i % 100, 1 + 3 * (i / 100));
    std::size_t taken = 0;
    ASSERT_TRUE(pt::psockfiltersenders(receiver.fd(), most, dropped, nullptr, &taken)) << std::strerror(errno);
    EXPECT_EQ(taken, 2000u);
    // 127.5.1.1 and .4: in sets and dropped; .2: in 127.5.1.0/30 and not
    // dropped; .16: in no set; 127.5.2.0 a set of its own, .1 not;
    // 127.5.127.13: in a set and not dropped.
    EXPECT_EQ(arriving(receiver, {"127.5.1.1", "127.5.1.2", "127.5.1.16", "127.5.1.4", "127.5.2.0", "127.5.2.1",
                                  "127.5.127.13", "127.6.0.0"}),
              (names{"127.5.1.2", "127.5.2.0", "127.5.127.13"}));

    // One set more than it takes: refused, and the old filter is gone.
    most.push_back(address_set("127.6.0.0", "255.255.0.0"));
    bool cleared = false;
    errno = 0;
    EXPECT_FALSE(pt::psockfiltersenders(receiver.fd(), most, {}, &cleared));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(arriving(receiver, {"127.5.1.1", "127.9.9.9"}), (names{"127.5.1.1", "127.9.9.9"}));

    // No set admits nobody: even the marker's sender is dropped.
    const long long drops = kr_test::udp_drops(receiver.port());
    ASSERT_TRUE(pt::psockfiltersenders(receiver.fd(), std::vector<pt::ipmask>{}, {}));
    for (const char* a : {"127.0.0.1", "127.1.0.9"}) udp_end(a).send_to(receiver, a);
    EXPECT_TRUE(kr_test::wait_until([&] { return kr_test::udp_drops(receiver.port()) >= drops + 2; }));
    // Every sender admitted and none dropped: no filter.
    ASSERT_TRUE(pt::psockfiltersenders(receiver.fd(), std::nullopt, {}));
    EXPECT_EQ(arriving(receiver, {"127.9.9.9"}), (names{"127.9.9.9"}));
    EXPECT_EQ(receiver.receive(0), "");
}

// A filter that cannot be replaced is removed rather than left dropping
// senders that may be welcome by now; one that cannot be removed either
// says so. Runs in a network namespace of its own, whose option memory
// (optmem_max) it sets.
TEST(SenderFilter, AFailureLeavesNoOldFilter) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    const std::string optmem_path = "/proc/sys/net/core/optmem_max";
    auto set_optmem = [&](int bytes) {
        std::ofstream f(optmem_path);
        f << bytes;
        f.close();
        return f.good();
    };
    udp_end receiver("127.0.0.1");
    const names a{"127.0.0.5"};
    const names b{"127.0.0.6"};
    bool cleared = false;

    // A filter the kernel refuses: no room for it in the socket's option
    // memory.
    ASSERT_TRUE(pt::psockdropsenders(receiver.fd(), addresses_of(a)));
    ASSERT_TRUE(set_optmem(64));
    errno = 0;
    cleared = false;
    EXPECT_FALSE(pt::psockdropsenders(receiver.fd(), addresses_of(b), &cleared));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(arriving(receiver, {"127.0.0.5", "127.0.0.6"}), (names{"127.0.0.5", "127.0.0.6"}));

    // In the option memory of older kernels (20 KiB), which holds the old
    // filter and its replacement at once, a filter of thousands of senders
    // is taken smaller, the first senders in it, and replaced again.
    ASSERT_TRUE(set_optmem(20480));
    std::vector<pt::ipaddress> many;
    for (int k = 0; k < 4000; ++k) many.push_back(addresses_of({lone_sender(k)})[0]);
    for (int round = 0; round < 2; ++round) {
        std::size_t taken = 0;
        EXPECT_TRUE(pt::psockdropsenders(receiver.fd(), many, nullptr, &taken)) << std::strerror(errno);
        EXPECT_GE(taken, 1000u);
        EXPECT_LT(taken, 4000u);
    }
    EXPECT_EQ(arriving(receiver, {lone_sender(0), lone_sender(3999)}), (names{lone_sender(3999)}));
    // So is one that also admits only the most address sets (of all 16
    // masks of whole bytes): the sets are never left out.
    for (int round = 0; round < 2; ++round) {
        std::vector<pt::ipmask> sets;
        for (int i = 0; i < pt::max_admitted_sets; ++i) {
            pt::ipaddress mask(0u);
            for (int b = 0; b < 4; ++b) mask.data[b] = (i % 16) & (1 << b) ? 255 : 0;
            sets.push_back({pt::ipaddress(127, round * 4 + i / 256, i % 256, 1), mask});
        }
        std::size_t taken = 0;
        EXPECT_TRUE(pt::psockfiltersenders(receiver.fd(), sets, many, nullptr, &taken)) << std::strerror(errno);
        EXPECT_GT(taken, 0u);
    }
    EXPECT_EQ(arriving(receiver, {lone_sender(0), "127.9.9.9"}), (names{"127.9.9.9"}));
    ASSERT_TRUE(set_optmem(131072));

    // A locked filter can be neither replaced nor removed.
    ASSERT_TRUE(pt::psockdropsenders(receiver.fd(), addresses_of(a)));
    const int one = 1;
    ASSERT_EQ(::setsockopt(receiver.fd(), SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one), 0);
    cleared = true;
    errno = 0;
    EXPECT_FALSE(pt::psockdropsenders(receiver.fd(), addresses_of(b), &cleared));
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(cleared);
    cleared = true;
    EXPECT_FALSE(pt::psockdropsenders(receiver.fd(), {}, &cleared));
    EXPECT_FALSE(cleared);
    EXPECT_EQ(arriving(receiver, {"127.0.0.5", "127.0.0.6"}), (names{"127.0.0.6"}));

    // No socket at all.
    for (int bad : {-1, 1000000}) {
        cleared = true;
        errno = 0;
        EXPECT_FALSE(pt::psockdropsenders(bad, addresses_of(a), &cleared));
        EXPECT_EQ(errno, EBADF);
        EXPECT_FALSE(cleared);
    }
}
