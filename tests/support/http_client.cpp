/*
 * Test-side HTTP client over raw TCP sockets, for checking exactly what a server sends.
 * raw_connection owns one socket. connect opens it, optionally bound to a local address and aimed
 * at an address other than loopback, and send writes all the bytes. read_reply reads until the
 * peer closes, an error occurs or the timeout passes, and then parse_http_reply splits the bytes
 * into status line, headers and body. http_exchange runs this sequence for a single request.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <chrono>

namespace kr_test {

namespace {

// Case-insensitive match of whole names; lengths are compared first, so a prefix does not match.
bool iequal(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Returns the first header whose name matches. An absent header and an empty one both give "".
std::string http_reply::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (iequal(h.first, name)) return h.second;
    }
    return std::string();
}

bool http_reply::has_header(const std::string& name) const {
    for (const auto& h : headers) {
        if (iequal(h.first, name)) return true;
    }
    return false;
}

std::vector<std::string> http_reply::header_names() const {
    std::vector<std::string> names;
    for (const auto& h : headers) names.push_back(h.first);
    return names;
}

// connected is set for every parsed reply, including one made from empty raw bytes.
http_reply parse_http_reply(const std::string& raw) {
    http_reply r;
    r.connected = true;
    r.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    // The head keeps its final CRLF, so every line, the last included, ends in one. With no blank
    // line, everything counts as head and the body stays empty.
    const std::string head = end == std::string::npos ? raw : raw.substr(0, end + 2);
    if (end != std::string::npos) r.body = raw.substr(end + 4);
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        std::size_t eol = head.find("\r\n", pos);
        if (eol == std::string::npos) eol = head.size();
        const std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        if (first) {
            first = false;
            r.status_line = line;
            // The code is read from offset 9, after "HTTP/1.1 ", so "HTTP/1.1 404 Not Found" gives
            // 404. Lines of 12 characters or fewer are not parsed for a status.
            if (line.size() > 12 && line.compare(0, 5, "HTTP/") == 0) r.status = std::atoi(line.c_str() + 9);
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // Only one space after the colon is removed; the name is kept as sent.
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    return r;
}

raw_connection::~raw_connection() { close(); }

bool raw_connection::connect(uint16_t port, const std::string& from, const std::string& to) {
    // Any earlier socket is closed first, so a raw_connection can be reconnected.
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // Binding to `from` sets the source address that the server sees.
    if (!from.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close();
            return false;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The destination is loopback unless `to` gives another IPv4 address.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!to.empty() && ::inet_pton(AF_INET, to.c_str(), &a.sin_addr) != 1) {
        close();
        return false;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    return true;
}

bool raw_connection::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

http_reply raw_connection::read_reply(int timeout_ms) {
    std::string raw;
    bool reset = false, timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        // A poll error is not a timeout; only a poll that expires sets timed_out.
        if (r <= 0) {
            timed_out = r == 0;
            break;
        }
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // reset tells a connection reset apart from an orderly close, where recv returns 0.
            reset = errno == ECONNRESET;
            break;
        }
        if (n == 0) break;
        raw.append(buf, static_cast<std::size_t>(n));
    }
    http_reply reply = parse_http_reply(raw);
    reply.reset = reset;
    reply.timed_out = timed_out;
    return reply;
}

// Reading to the end doubles as waiting. It returns true when the read ended before timeout_ms,
// whether through a close, a reset or another error.
bool raw_connection::wait_closed(int timeout_ms) {
    const http_reply r = read_reply(timeout_ms);
    return !r.timed_out;
}

void raw_connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

http_reply http_exchange(uint16_t port, const std::string& request, int timeout_ms) {
    raw_connection c;
    if (!c.connect(port)) return http_reply{};
    // Even when sending fails, the reply is still read, because the server may already have
    // answered and closed before the whole request went out.
    if (!c.send(request)) {
        http_reply r = c.read_reply(timeout_ms);
        return r;
    }
    return c.read_reply(timeout_ms);
}

std::string get_request(const std::string& target, const std::string& extra_headers) {
    // Each line in extra_headers must end with CRLF; the final CRLF closes the header block.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

}  // namespace kr_test
