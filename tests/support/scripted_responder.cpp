/*
 * Listens on one address and, on its own thread, accepts connections one at a time. Each request
 * is read up to the end of its head plus its Content-Length body, recorded, and answered with what
 * the script returns. requests_ and stopping_ are shared with callers under lock_, and changed_
 * wakes wait_for_requests whenever a request is recorded. held_ is touched only by the responder's
 * thread and, after join, by the destructor. The static helpers only read recorded text.
 */
#include "tests/support/scripted_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/ports.h"

namespace kr_test {

namespace {

// Each header line of the head as (lower-case name, value).
template <typename Visit>
void each_header(const std::string& request, Visit visit) {
    // The head ends at the first empty line; without one the whole text counts as head, so a
    // request cut short still yields its header lines.
    const std::size_t head_end = request.find("\r\n\r\n");
    const std::string head = request.substr(0, head_end);
    std::size_t pos = head.find("\r\n");
    // pos sits on the CRLF before each header line, so the request line is skipped: for "GET /
    // HTTP/1.1\r\nHost:  a" pos starts at 14, the line is "Host:  a" and visit gets ("host", "a");
    // eol is then npos and the loop ends. Lines without a colon are passed over, and only spaces
    // after the colon are dropped.
    while (pos != std::string::npos && pos < head.size()) {
        pos += 2;
        std::size_t eol = head.find("\r\n", pos);
        const std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            visit(lower(line.substr(0, colon)), line.substr(v));
        }
        pos = eol;
    }
}

}  // namespace

scripted_responder::scripted_responder(script s, const std::string& address)
    : script_(std::move(s)), address_(address) {
    listener_ = listen_on(address_, &port_);
    if (listener_ < 0) throw std::runtime_error("cannot listen on " + address_);
    // Started last, once listener_ is valid, since run() polls it at once.
    thread_ = std::thread([this] { run(); });
}

scripted_responder::~scripted_responder() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // run() checks the flag between polls of at most 50 ms, so join waits that long when idle,
        // or until the connection being handled is done (its read of up to 5 s, then the script).
        stopping_ = true;
    }
    thread_.join();
    // Held connections are closed only after join, when the responder's thread can no longer add
    // to held_.
    for (int fd : held_) ::close(fd);
    ::close(listener_);
}

std::string scripted_responder::url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> scripted_responder::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool scripted_responder::wait_for_requests(std::size_t count, int timeout_ms) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return requests_.size() >= count; });
}

std::string scripted_responder::header_value(const std::string& request, const std::string& name) {
    std::string found;
    bool seen = false;
    each_header(request, [&](const std::string& n, const std::string& v) {
        // Only the first header of that name counts; an absent header and an empty value both give
        // "".
        if (!seen && n == lower(name)) {
            found = v;
            seen = true;
        }
    });
    return found;
}

int scripted_responder::header_count(const std::string& request, const std::string& name) {
    int count = 0;
    each_header(request, [&](const std::string& n, const std::string&) {
        if (n == lower(name)) ++count;
    });
    return count;
}

std::string scripted_responder::body_of(const std::string& request) {
    const std::size_t head_end = request.find("\r\n\r\n");
    return head_end == std::string::npos ? std::string() : request.substr(head_end + 4);
}

std::string scripted_responder::request_line(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

void scripted_responder::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
        }
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Handled on this thread, so a second connection waits until the script for the first has
        // returned.
        handle(fd);
    }
}

void scripted_responder::handle(int fd) {
    std::string buf;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t want = std::string::npos;  // whole request size once the head is known
    char tmp[16384];
    for (;;) {
        const std::size_t head_end = buf.find("\r\n\r\n");
        if (head_end != std::string::npos && want == std::string::npos) {
            const std::string length = header_value(buf, "content-length");
            // want is fixed once, when the head first appears: head_end 30 and "Content-Length: 5"
            // give 30 + 4 + 5 = 39 bytes. A missing or non-numeric length gives 0, so only the
            // head is awaited.
            want = head_end + 4 + (length.empty() ? 0 : std::strtoull(length.c_str(), nullptr, 10));
        }
        if (want != std::string::npos && buf.size() >= want) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The 5 s deadline covers the whole read; on timeout, poll failure, EOF or a recv error,
        // whatever arrived is recorded all the same.
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) break;
        buf.append(tmp, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Recorded before the script runs, so a test waiting on requests sees it even when the
        // reply is silent.
        requests_.push_back(buf);
    }
    changed_.notify_all();
    const reply r = script_(buf);
    if (!r.silent) send_all(fd, r.bytes);
    // A silent reply is held like keep_open, so the peer sees neither data nor a close until the
    // responder is destroyed.
    if (r.keep_open || r.silent) {
        held_.push_back(fd);
    } else {
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

}  // namespace kr_test
