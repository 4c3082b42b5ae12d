// Where the head collector sees a request head end: exactly where the
// request reader stops reading the head, whether the bytes come at once or
// one at a time.
#include "http/head_collector.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/body_admission.h"
#include "http/body_budget.h"
#include "http/http_server_settings.h"
#include "http/http_socket.h"
#include "http/spilled_body.h"
#include "runtime/estream.h"
#include "runtime/ipstmserver.h"
#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/wait_until.h"

namespace {

// The head is complete after the whole text and not one byte earlier.
struct head_case {
    const char* text;
    bool complete;
};

TEST(HeadCollector, FindsTheEndOfAHeadAsTheReaderDoes) {
    const head_case cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"GET / HTTP/1.1\n\n", true},  // bare LF line ends
        {"GET / HTTP/1.1\r\nHost: x\n\r\n", true},
        {"\r\n\nGET / HTTP/1.1\r\n\r\n", true},            // empty lines before the request line
        {"GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", true},  // a folded line: the reader refuses it
        // Malformed as far as it goes: the reader refuses it there.
        {"GARBAGE\r\n", true},
        {"GET /\r\n", true},
        {"GET / HTTP/1.1 x\r\n", true},
        {"GET / HTTP/1.1\rX", true},
        {"GET / HTTP/1.1\r\nX-A: 1\rC", true},
        {"GET / HTTP/1.1\r\nHost: x\r\n\rX", true},
        {"\rG", true},
        // Not whole yet, however long the client waits before it closes.
        {"GET / HTTP/1.1\r\nHost: x\r\n\r", false},  // CR LF or a bare CR: not known yet
        {"GET / HTTP/1.1\r\nHost: x\r\n", false},
        {"GET / HTTP/1.1", false},
        {"DELETE /playlist?title=ng", false},
        {"\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n", false},
    };
    for (const head_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        head_collector::head_scan whole;
        EXPECT_EQ(head_collector::head_complete(text, whole), c.complete);
        // Byte by byte: complete only with the last byte.
        head_collector::head_scan trickled;
        std::string bytes;
        bool early = false, at_end = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes += text[i];
            const bool done = head_collector::head_complete(bytes, trickled);
            if (i + 1 < text.size()) {
                early = early || done;
            } else {
                at_end = done;
            }
            if (done) break;
        }
        EXPECT_FALSE(early);
        EXPECT_EQ(at_end, c.complete);
    }
}

}  // namespace

// A fast upload is read a slice a turn: a connection whose socket holds
// megabytes of its body gives at most one slice to one read, so that the
// accept thread goes round every connection, and a request that comes
// meanwhile, in turn. A body beyond the in-memory buffer goes to its file
// as it comes, its whole length reserved on the disk budget once, when it
// was admitted; the kept bytes stay the head.
TEST(HeadCollector, ABodyIsReadASliceATurn) {
    constexpr std::size_t length = 8 * 1024 * 1024;
    pt::ipstmserver listener;
    bool bound = false;
    for (const std::string& port : kr_test::free_ports()) {
        listener.clear();
        listener.bind(pt::ipaddress(127, 0, 0, 1), std::stoi(port));
        try {
            listener.poll(-1, 0);
            bound = true;
            break;
        } catch (pt::estream* e) {
            delete e;
        }
    }
    ASSERT_TRUE(bound);
    const int buffer = 8 * 1024 * 1024;
    ::setsockopt(listener.get_addr(0)->get_handle(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    kr_test::raw_connection client;
    ASSERT_TRUE(client.connect(static_cast<uint16_t>(listener.get_addr(0)->get_port())));
    ::setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    const std::string head =
        "PUT /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    ASSERT_TRUE(client.send(head));

    auto socket = std::make_unique<http_socket>();
    ASSERT_TRUE(kr_test::wait_until([&] { return listener.accept_waiting(*socket); }));
    http_server_settings settings;
    auto disk = std::make_shared<body_budget>(64 * 1024 * 1024);
    settings.spilled_bodies = disk;
    head_collector heads{settings};
    bool dropped = false;
    // (The head was sent before the connection was taken: it is there.)
    ASSERT_EQ(heads.add(socket, dropped), head_collector::outcome::complete);
    const int fd = socket->get_handle();
    announced_body body;
    body.head_bytes = head.size();
    body.length = static_cast<int64_t>(length);
    ASSERT_EQ(heads.collect_body(socket, body, dropped), head_collector::outcome::waiting);
    EXPECT_EQ(disk->in_use(), static_cast<int64_t>(length)) << "reserved when admitted";

    // Megabytes of the body wait in the connection.
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::size_t queued = 0;
    while (queued < length) {
        const ssize_t n = ::send(client.fd(), bytes.data() + queued, length - queued, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        queued += static_cast<std::size_t>(n);
    }
    ASSERT_GE(queued, 2 * head_collector::body_slice_bytes);
    ASSERT_TRUE(kr_test::wait_until([&] {
        int waiting = 0;
        return ::ioctl(fd, FIONREAD, &waiting) == 0 &&
               static_cast<std::size_t>(waiting) >= 2 * head_collector::body_slice_bytes;
    }));
    int before = 0, after = 0;
    ASSERT_EQ(::ioctl(fd, FIONREAD, &before), 0);
    EXPECT_EQ(heads.read(fd), head_collector::outcome::waiting);
    ASSERT_EQ(::ioctl(fd, FIONREAD, &after), 0);
    EXPECT_GE(static_cast<std::size_t>(after) + head_collector::body_slice_bytes, static_cast<std::size_t>(before))
        << "one read took more than a slice";

    // The rest, turn by turn.
    head_collector::outcome last = head_collector::outcome::waiting;
    std::vector<int> ready;
    bool listener_ready = false;
    ASSERT_TRUE(kr_test::wait_until([&] {
        if (queued < length) {
            const ssize_t n = ::send(client.fd(), bytes.data() + queued, length - queued, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) queued += static_cast<std::size_t>(n);
        }
        heads.wait(10, listener_ready, ready);
        if (!ready.empty()) last = heads.read(fd);
        return last != head_collector::outcome::waiting;
    }));
    ASSERT_EQ(last, head_collector::outcome::body_complete);
    std::unique_ptr<http_socket> done = heads.take(fd);
    ASSERT_TRUE(done);
    EXPECT_EQ(disk->in_use(), static_cast<int64_t>(length)) << "counted once";
    EXPECT_EQ(done->received().size(), head.size()) << "the body went to its file";
    ASSERT_NE(done->spilled(), nullptr);
    std::string kept;
    ASSERT_TRUE(done->spilled()->read_all(kept));
    EXPECT_TRUE(kept == bytes);
    done->release_spilled();
    EXPECT_EQ(disk->in_use(), 0);
}
