#pragma once
// A raw-socket HTTP client for tests: it sends exactly the bytes it is given
// to 127.0.0.1 and reports exactly what came back (every byte, the parsed
// status line and headers, and whether the connection was reset), so tests
// can check status lines, header sets and bodies byte for byte.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kr_test {

struct http_reply {
    bool connected = false;
    bool reset = false;       // the read ended with ECONNRESET
    bool timed_out = false;   // the server neither answered nor closed in time
    std::string raw;          // every byte received
    std::string status_line;  // without CR LF; "" when none came
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
    std::string body;                                          // everything after the empty line

    // The first header of that name (any case); "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
    // The header names in order, as received.
    std::vector<std::string> header_names() const;
};

// Parses bytes received as an answer (status line, headers, body).
http_reply parse_http_reply(const std::string& raw);

// One exchange: connects, sends the bytes, reads until the server closes
// (or timeout_ms passes).
http_reply http_exchange(uint16_t port, const std::string& request, int timeout_ms = 10000);

// "GET <target> HTTP/1.1\r\nHost: 127.0.0.1\r\n<extra>\r\n" (extra lines end
// in CR LF themselves).
std::string get_request(const std::string& target, const std::string& extra_headers = std::string());

// A connection the test drives step by step.
class raw_connection {
public:
    raw_connection() = default;
    ~raw_connection();
    raw_connection(const raw_connection&) = delete;
    raw_connection& operator=(const raw_connection&) = delete;

    // To 127.0.0.1:port (or `to`), from the local address `from` when given
    // (another loopback address such as 127.0.0.2 stands for another host).
    bool connect(uint16_t port, const std::string& from = std::string(), const std::string& to = std::string());
    bool send(const std::string& bytes);
    // Reads until the server closes or timeout_ms passes.
    http_reply read_reply(int timeout_ms = 10000);
    // Waits until the server closed the connection (end of data or reset).
    bool wait_closed(int timeout_ms = 10000);
    void close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace kr_test
