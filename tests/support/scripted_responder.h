#pragma once
// A TCP responder on 127.0.0.1 that answers each connection with exactly the
// bytes a test function returns, for tests that need full control of what a
// peer sends: malformed or missing Content-Length, bodies cut short, heads
// that never end, servers that never answer, streams kept open.
//
//   kr_test::scripted_responder peer([](const std::string& request) {
//       return kr_test::scripted_responder::reply{"HTTP/1.0 200 OK\r\n\r\nabc"};
//   });
//   ... code under test connects to peer.url("/x") ...
//   EXPECT_EQ(peer.requests().size(), 1u);
//
// Each connection is read up to the end of its head and its Content-Length
// body (at most 5 s), recorded, and handed to the script on the responder's
// own thread, one connection after another. The reply's bytes are sent;
// then the connection is closed, or held open (keep_open) until the
// responder is destroyed. With `silent` nothing at all is sent.
// (For table-driven answers, see the fake HTTP service.)
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr_test {

class scripted_responder {
public:
    struct reply {
        std::string bytes;
        bool keep_open = false;
        bool silent = false;  // send nothing and hold the connection
    };
    using script = std::function<reply(const std::string& request)>;

    // On 127.0.0.1, or on another address of this computer (a test's own
    // network namespace).
    explicit scripted_responder(script s, const std::string& address = "127.0.0.1");
    ~scripted_responder();
    scripted_responder(const scripted_responder&) = delete;
    scripted_responder& operator=(const scripted_responder&) = delete;

    uint16_t port() const { return port_; }
    // "http://<address>:<port>" + path.
    std::string url(const std::string& path) const;

    // Every request received (head and body, as sent), in order.
    std::vector<std::string> requests() const;
    bool wait_for_requests(std::size_t count, int timeout_ms = 10000) const;

    // The head of a request up to its empty line, and one header's value
    // (name in any case; "" when absent) and count.
    static std::string header_value(const std::string& request, const std::string& name);
    static int header_count(const std::string& request, const std::string& name);
    static std::string body_of(const std::string& request);
    // The request line.
    static std::string request_line(const std::string& request);

private:
    void run();
    void handle(int fd);

    script script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::string address_;
    bool stopping_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> requests_;
    std::vector<int> held_;
    std::thread thread_;
};

}  // namespace kr_test
