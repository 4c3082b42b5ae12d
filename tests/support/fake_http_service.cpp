/*
 * Serves HTTP on a loopback port from a background thread, for tests. The constructor opens the
 * listener and starts run, which polls every 50 ms, accepts one connection at a time and passes it
 * to handle. handle parses one request, records it, picks the answer and writes the reply, and
 * then the connection is closed. lock_ guards stopping_, the answer table, the default answer and
 * the recorded requests, all shared between the test thread and the server thread, and changed_
 * wakes wait_for_requests after each request is recorded. The destructor sets stopping_ and joins,
 * so run notices it at the next loop check.
 */
#include "tests/support/fake_http_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/ports.h"

namespace kr_test {

namespace {

// Statuses not in the list still get a reason phrase, the generic "Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Reads from fd into buf until `until` returns true, the peer closes or 5 s pass.
template <typename Until>
bool read_more(int fd, std::string& buf, Until until) {
    // One deadline covers the whole read, so a slow peer holds it for at most 5 s in total.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char tmp[16384];
    while (!until()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        // When the peer closes or recv fails, the result is whether the data already read is
        // enough.
        if (n <= 0) return until();
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

fake_http_service::fake_http_service() {
    // Unmatched requests get 404 "not found" until set_default replaces it.
    default_.status = 404;
    default_.body = "not found";
    listener_ = listen_loopback(&port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    // The thread starts last, after listener_ and port_ are set, because run uses listener_
    // without the lock.
    thread_ = std::thread([this] { run(); });
}

fake_http_service::~fake_http_service() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    // Joining before closing listener_ keeps run from polling a closed descriptor.
    thread_.join();
    ::close(listener_);
}

std::string fake_http_service::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void fake_http_service::set_answer(const std::string& method, const std::string& target, const answer& a) {
    std::lock_guard<std::mutex> guard(lock_);
    answers_[{method, target}] = a;
}

void fake_http_service::set_default(const answer& a) {
    std::lock_guard<std::mutex> guard(lock_);
    default_ = a;
}

std::vector<fake_http_service::request> fake_http_service::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool fake_http_service::wait_for_requests(std::size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate form returns at once if count requests are already recorded, and returns false
    // if timeout_ms passes first.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
}

void fake_http_service::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        // The short poll timeout lets the loop check stopping_ about every 50 ms.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        handle(fd);
        ::close(fd);
    }
}

void fake_http_service::handle(int fd) {
    std::string buf;
    // A request whose header block does not arrive within 5 s is dropped, with no answer and no
    // record.
    if (!read_more(fd, buf, [&] { return buf.find("\r\n\r\n") != std::string::npos; })) return;
    const std::size_t head_end = buf.find("\r\n\r\n");
    request r;
    std::size_t pos = buf.find("\r\n");
    const std::string line = buf.substr(0, pos);
    const std::size_t s1 = line.find(' ');
    const std::size_t s2 = line.find(' ', s1 + 1);
    r.method = line.substr(0, s1);
    // The target runs to the second space; if there is none, it runs to the end of the line.
    r.target = line.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    const std::size_t q = r.target.find('?');
    r.path = r.target.substr(0, q);
    if (q != std::string::npos) r.query = r.target.substr(q + 1);
    pos += 2;
    while (pos < head_end) {
        std::size_t eol = buf.find("\r\n", pos);
        const std::string h = buf.substr(pos, eol - pos);
        pos = eol + 2;
        const std::size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::size_t v = colon + 1;
        while (v < h.size() && h[v] == ' ') ++v;
        // Names are lower-cased, and a later duplicate header replaces an earlier one; leading
        // spaces of the value are cut.
        r.headers[lower(h.substr(0, colon))] = h.substr(v);
    }
    // Bytes already read past the blank line are the start of the body.
    std::string rest = buf.substr(head_end + 4);
    auto cl = r.headers.find("content-length");
    if (cl != r.headers.end()) {
        const std::size_t want = static_cast<std::size_t>(std::strtoull(cl->second.c_str(), nullptr, 10));
        read_more(fd, rest, [&] { return rest.size() >= want; });
        // A body cut short by the peer or by the timeout is recorded as far as it arrived.
        r.body = rest.substr(0, want);
    } else if (lower(r.headers["transfer-encoding"]) == "chunked") {
        // Chunks until the last (size 0) one.
        std::string body;
        std::size_t at = 0;
        for (;;) {
            // at marks the start of the next chunk-size line, and each chunk is its data followed
            // by CRLF. For "5\r\nhello\r\n0\r\n" the body is "hello", and at moves from 0 to 10.
            if (!read_more(fd, rest, [&] { return rest.find("\r\n", at) != std::string::npos; })) break;
            const std::size_t eol = rest.find("\r\n", at);
            const std::size_t size = std::strtoul(rest.c_str() + at, nullptr, 16);
            if (size == 0) break;
            if (!read_more(fd, rest, [&] { return rest.size() >= eol + 2 + size + 2; })) break;
            body += rest.substr(eol + 2, size);
            at = eol + 2 + size + 2;
        }
        r.body = body;
    }
    answer a;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The exact target is tried before the bare path, so an entry that includes the query wins
        // over one without it.
        auto it = answers_.find({r.method, r.target});
        if (it == answers_.end()) it = answers_.find({r.method, r.path});
        a = it != answers_.end() ? it->second : default_;
        requests_.push_back(r);
    }
    // Notified after the lock is released, so a waiter can re-check the request count at once.
    changed_.notify_all();
    // The delay comes after the request is recorded, so a test sees it counted before the reply
    // arrives.
    if (a.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    bool has_length = false;
    for (const auto& h : a.headers) {
        out += h.first + ": " + h.second + "\r\n";
        if (lower(h.first) == "content-length") has_length = true;
    }
    // Content-Length is added from the body unless the answer sets one itself. For HEAD it still
    // gives the body's length, although no body is sent.
    if (!has_length) out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    if (r.method != "HEAD") out += a.body;
    send_all(fd, out);
}

}  // namespace kr_test
