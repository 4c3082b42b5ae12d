#include "http/http_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "http/descriptor_reserve.h"
#include "http/http_request.h"
#include "http/lingering_closer.h"
#include "http/spilled_body.h"
#include "runtime/estream.h"
#include "runtime/socket_lib.h"

namespace {

bool set_timeout(int socket, int option, int ms) {
    if (ms <= 0) return true;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

bool http_socket::set_connection_options(int socket, int receive_timeout_ms, int send_timeout_ms) {
    const int one = 1;
    const bool receive = set_timeout(socket, SO_RCVTIMEO, receive_timeout_ms);
    const bool send = set_timeout(socket, SO_SNDTIMEO, send_timeout_ms);
    return receive && send && ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

http_socket::http_socket(int receive_timeout_ms, int send_timeout_ms)
    : receive_timeout_ms_(receive_timeout_ms), send_timeout_ms_(send_timeout_ms) {
    set_bufsize(buffer_size);
}

http_socket::~http_socket() = default;

void http_socket::doclose() {
    pt::ipstream::doclose();
    slot_.reset();
}

void http_socket::keep_request(std::unique_ptr<http_request> request, std::size_t head_bytes) {
    request_ = std::move(request);
    request_bytes_ = head_bytes;
}

std::unique_ptr<http_request> http_socket::take_request() {
    if (!request_) return nullptr;
    // The stream has read none of the kept bytes yet: it goes on after the
    // head.
    if (bufend_ == bufpos_ && received_pos_ == 0) received_pos_ = std::min(request_bytes_, received_.size());
    return std::move(request_);
}

void http_socket::sockopt(int socket) {
    opened_at_ = clock::now();
    if (options_inherited_) return;
    set_connection_options(socket, receive_timeout_ms_, send_timeout_ms_);
}

void http_socket::set_read_deadline(clock::time_point deadline) {
    has_deadline_ = true;
    deadline_ = deadline;
}

void http_socket::clear_read_deadline() { has_deadline_ = false; }

int http_socket::dorawread(char* buf, int count) {
    if (received_pos_ < received_.size()) {
        const std::size_t n = std::min(received_.size() - received_pos_, static_cast<std::size_t>(count));
        std::memcpy(buf, received_.data() + received_pos_, n);
        received_pos_ += n;
        if (received_pos_ == received_.size()) {
            std::string().swap(received_);
            received_pos_ = 0;
        }
        return static_cast<int>(n);
    }
    emptied_ = false;
    const int s = get_handle();
    if (has_deadline_ && s >= 0) {
        // Mostly the bytes are there already (a request arrives with its
        // connection): they are read without a wait first.
        if (deadline_ > clock::now()) {
            const ssize_t n = ::recv(s, buf, static_cast<std::size_t>(count), MSG_DONTWAIT);
            if (n >= 0) return static_cast<int>(n);
        }
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - clock::now()).count();
            if (left <= 0) error(ETIMEDOUT, pt::sockerrtext("Couldn't read", ETIMEDOUT));
            // Each read keeps its own time-out within the deadline.
            const bool read_limited = receive_timeout_ms_ > 0 && receive_timeout_ms_ < left;
            pollfd p{s, POLLIN, 0};
            const int r = ::poll(&p, 1, read_limited ? receive_timeout_ms_ : static_cast<int>(left));
            if (r > 0) break;  // readable, at end of data, or an error the read reports
            if (r == 0 && read_limited) error(EAGAIN, pt::sockerrtext("Couldn't read", EAGAIN));
            if (r < 0 && errno != EINTR) break;
        }
    }
    return pt::ipstream::dorawread(buf, count);
}

void http_socket::move_to_lowest_descriptor() {
    if (handle_ < 0) return;
    // The copy shares the connection (and its options); the old number goes.
    const int lower = ::fcntl(handle_, F_DUPFD_CLOEXEC, 0);
    if (lower < 0) return;
    if (lower > handle_) {
        ::close(lower);
        return;
    }
    ::close(handle_);
    handle_ = lower;
}

void http_socket::reserve_kept(std::size_t bytes) {
    if (bytes <= received_.capacity()) return;
    // A new string takes the size asked; reserve() on this one could
    // double it instead, beyond what the budget gave.
    std::string grown;
    grown.reserve(bytes);
    grown.append(received_);
    received_.swap(grown);
}

long http_socket::receive_onto_kept(std::size_t count) {
    const std::size_t at = received_.size();
    received_.resize(at + count);
    const ssize_t n = ::recv(get_handle(), &received_[at], count, MSG_DONTWAIT);
    received_.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
    emptied_ = n >= 0 && static_cast<std::size_t>(n) < count;
    return static_cast<long>(n);
}

void http_socket::send_continue() {
    if (continue_sent_) return;
    continue_sent_ = true;
    static const std::string line = "HTTP/1.1 100 Continue\r\n\r\n";
    // A connection that has sent nothing yet has room for it; one that is
    // gone fails its next read.
    std::size_t sent = 0;
    send_without_waiting(get_handle(), line, sent);
}

void http_socket::truncate_kept(std::size_t count) {
    if (count >= received_.size()) return;
    received_.resize(count);
    received_.shrink_to_fit();
}

bool http_socket::take_kept(std::size_t count, std::string& out) {
    const std::size_t buffered =
        bufdata_ != nullptr && bufend_ > bufpos_ ? static_cast<std::size_t>(bufend_ - bufpos_) : 0;
    const std::size_t rest = received_.size() - received_pos_;
    if (buffered + rest < count) return false;
    if (buffered >= count) {
        out.assign(bufdata_ + bufpos_, count);
        bufpos_ += static_cast<int>(count);
        return true;
    }
    if (received_pos_ < buffered) {
        // Not filled from the kept bytes (never so when the collector kept
        // them all): copied together.
        out.assign(bufdata_ + bufpos_, buffered);
        out.append(received_, received_pos_, count - buffered);
        received_pos_ += count - buffered;
        bufpos_ = bufend_;
        return true;
    }
    // The stream filled its buffer from the kept bytes: what it still holds
    // are the bytes right before received_pos_, so the unread ones lie
    // together in received_ and move out without a copy.
    const std::size_t from = received_pos_ - buffered;
    const std::size_t end = from + count;
    if (end == received_.size()) {
        received_.erase(0, from);
        out.swap(received_);
        std::string().swap(received_);
        received_pos_ = 0;
    } else {
        out.assign(received_, from, count);  // more came after it (a pipelined request)
        received_pos_ = end;
    }
    bufpos_ = bufend_;
    return true;
}

const std::string& http_socket::answer_headers() const {
    static const std::string none;
    return answer_headers_ ? *answer_headers_ : none;
}

void http_socket::write_line(const std::string& text) {
    write(text.data(), static_cast<int>(text.size()));
    write("\r\n", 2);
}

void http_socket::abort() {
    const int s = get_handle();
    if (s >= 0) {
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    cancel();
}

// Gives the address's slot back and flushes an open connection before its
// end; false (the connection then reset) when it is closed already or the
// flush failed.
bool http_socket::flush_before_end() {
    if (!get_active() || get_handle() < 0) return false;
    slot_.reset();
    try {
        flush();
    } catch (pt::estream* e) {
        delete e;
        abort();
        return false;
    }
    return true;
}

// Flushes and ends our side of an open connection; false (the connection
// then reset) when it is closed already or the flush failed.
bool http_socket::shutdown_output() {
    if (!flush_before_end()) return false;
    ::shutdown(get_handle(), SHUT_WR);
    return true;
}

void http_socket::finish(bool unread) {
    if (!flush_before_end()) return;
    const int s = get_handle();
    // Without a shutdown first: a close with nothing unread sends the FIN
    // all the same.
    char scratch[4096];
    for (int i = 0; i < 16 && unread; ++i) {
        if (::recv(s, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
    }
    cancel();
}

int http_socket::release_to_closer() {
    const int fd = release_socket();
    cancel();  // the stream lets go of the connection, which lingers on
    return fd;
}

void http_socket::close_lingering(int64_t announced) {
    if (!shutdown_output()) return;
    if (lingering_) {
        const uint32_t client = get_ip().ldata;
        lingering_->take(release_to_closer(), announced, client);
        return;
    }
    cancel();  // no closer: a socket of no server
}

void http_socket::refuse_unavailable(const std::string& sentence, int64_t announced) {
    if (!lingering_) {
        descriptor_reserve::answer_unavailable(get_handle(), answer_headers(), sentence);
        close_lingering(announced);
        return;
    }
    // The closer's thread sends the answer, ends our side and reads what
    // the client sends: under a flood of connections made to give way,
    // the accept thread only hands each over.
    if (!flush_before_end()) return;
    const uint32_t client = get_ip().ldata;
    std::string answer = descriptor_reserve::unavailable_answer(answer_headers(), sentence);
    lingering_->refuse(release_to_closer(), std::move(answer), announced, client);
}

void http_socket::end_of_head() {
    if (!head_request_ || dropping_body_) return;
    flush();
    dropping_body_ = true;
}

void http_socket::give_back_answer_share() {
    if (!answer_share_) return;
    answer_share_->release();
    answer_share_.reset();
}

void http_socket::keep_spilled(std::unique_ptr<spilled_body> body) { spilled_ = std::move(body); }

std::unique_ptr<spilled_body> http_socket::release_spilled() { return std::move(spilled_); }

int http_socket::dorawwrite(const char* buf, int count) {
    give_back_answer_share();
    if (dropping_body_) return count;  // the body of an answer to HEAD
    if (!collecting_) return pt::ipstream::dorawwrite(buf, count);
    answer_.append(buf, static_cast<std::size_t>(count));
    return count;
}

void http_socket::collect_answer() {
    collecting_ = true;
    answer_.clear();
    answer_sent_ = 0;
}

send_progress send_without_waiting(int fd, const std::string& bytes, std::size_t& sent) {
    if (fd < 0) return send_progress::failed;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return send_progress::more;
        return send_progress::failed;
    }
    return send_progress::done;
}

bool http_socket::send_answer_now() {
    flush();
    collecting_ = false;
    switch (send_without_waiting(get_handle(), answer_, answer_sent_)) {
        case send_progress::more:
            return false;
        case send_progress::failed:
            abort();  // the client is gone
            return true;
        case send_progress::done:
            break;
    }
    std::string().swap(answer_);
    answer_sent_ = 0;
    return true;
}

void http_socket::send_rest_of_answer() {
    if (!answer_pending()) return;
    const std::size_t from = answer_sent_;
    answer_sent_ = answer_.size();
    pt::ipstream::dorawwrite(answer_.data() + from, static_cast<int>(answer_.size() - from));
    std::string().swap(answer_);
    answer_sent_ = 0;
}

void http_socket::discard_answer() {
    try {
        flush();
    } catch (pt::estream* e) {
        delete e;
    }
    collecting_ = false;
    dropping_body_ = false;
    std::string().swap(answer_);
    answer_sent_ = 0;
    discarded_out_ = tell_out();
}

bool http_socket::peer_gone() const {
    const int fd = get_handle();
    if (fd < 0) return true;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    if (p.revents & POLLIN) {
        char c;
        return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
    return false;
}
