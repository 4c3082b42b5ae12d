/*
 * Delivers a service's event messages on a thread of their own. post files a job for a
 * subscription by due time and wakes the thread through a pipe; the thread takes the due jobs,
 * asks the service for the deliveries of each, and keeps per subscriber one delivery in flight and
 * one waiting. Each delivery runs a non-blocking connect, send and read of the answer's first
 * line, driven by poll until it ends or its deadline passes. stop sets stopping_ and clears the
 * jobs under lock_, which post and take_due_jobs also hold, then wakes the thread.
 */
#include "upnp/upnp_event_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <vector>

#include "http/header.h"
#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "upnp/upnp_service.h"

namespace {

class notify_header : public header {
public:
    explicit notify_header(const std::string& path) { text_ = "NOTIFY " + path + " HTTP/1.1\r\n"; }
    bool accepts_headers() const override { return true; }
};

// Milliseconds from now until t (0 when passed), at most limit.
int ms_until(std::chrono::steady_clock::time_point t, int limit) {
    // Example: due 250 ms ahead with limit 1000 gives 250; already passed gives 0; 5 s ahead gives
    // 1000.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, limit));
}

// A non-blocking socket connecting to host:port; -1 when that failed at once.
// `connected` tells whether the connection is there already.
int open_connection(const std::string& host, int port, bool& connected) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // The host must be a dotted IPv4 literal, since inet_pton is used and no name is resolved;
    // port 0 or above 65535 fails before any socket is made.
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A non-blocking connect mostly returns EINPROGRESS; advance learns the outcome later through
    // SO_ERROR.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (!connected && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

upnp_event_sender::upnp_event_sender(upnp_service& service, int timeout_ms)
    : pt::thread(false), service_(service), timeout_ms_(timeout_ms) {
    // Without the pipe the thread is only woken by poll's timeout, at most 1000 ms; poll skips the
    // -1 entry.
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_fds_[0] = wake_fds_[1] = -1;
    }
}

upnp_event_sender::~upnp_event_sender() {
    // The thread is stopped before the pipe closes, so it never polls a closed descriptor.
    stop();
    for (int fd : wake_fds_) {
        if (fd >= 0) ::close(fd);
    }
}

void upnp_event_sender::post(const std::string& sid, int delay_ms) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        // A negative delay counts as 0.
        const clock::time_point due = clock::now() + std::chrono::milliseconds(std::max(0, delay_ms));
        // In order of due time; equal times keep the order they were raised in.
        auto at = std::upper_bound(jobs_.begin(), jobs_.end(), due,
                                   [](clock::time_point t, const job& j) { return t < j.due; });
        jobs_.insert(at, job{due, sid});
    }
    // One byte wakes poll; if the non-blocking pipe is full, unread bytes already wake it, so a
    // failed write loses nothing.
    if (wake_fds_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &c, 1);
    }
}

void upnp_event_sender::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // From here post drops new jobs and take_due_jobs returns false, which ends the thread's
        // loop.
        stopping_ = true;
        jobs_.clear();
    }
    if (wake_fds_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &c, 1);
    }
    signal();
    waitfor();
}

std::string upnp_event_sender::notify_message(const delivery& d) {
    // seq carries the key taken when the delivery started; an empty callback path is sent as "/".
    notify_header h(d.path.empty() ? "/" : d.path);
    h.add("HOST", d.host + ":" + std::to_string(d.port));
    h.add("NTS", "upnp:propchange");
    h.add("NT", "upnp:event");
    h.add("User-Agent", "SSDP CD Events");
    h.add("SID", "uuid:" + d.sid);
    h.add("seq", std::to_string(d.key));
    h.add_no_cache();
    h.add("Content-Type", make_content_type(get_mime_type(".xml"), 1));
    h.add("Content-Length", std::to_string(d.body.size()));
    return h.text() + "\r\n" + d.body;
}

bool upnp_event_sender::take_due_jobs(std::deque<job>& due) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    const clock::time_point now = clock::now();
    // Jobs are sorted by due time, so the first one not yet due ends the scan.
    while (!jobs_.empty() && jobs_.front().due <= now) {
        due.push_back(std::move(jobs_.front()));
        jobs_.pop_front();
    }
    return true;
}

void upnp_event_sender::queue_job(const std::string& sid) {
    for (delivery& d : service_.take_deliveries(sid)) {
        // Channels are keyed by each delivery's own sid, one per subscriber.
        channel& c = channels_[d.sid];
        // A waiting event is replaced by the newer one: both carry the
        // whole state, and its key is only taken when it starts.
        c.next = std::move(d);
        c.has_next = true;
    }
}

void upnp_event_sender::start_next(const std::string& sid, channel& c) {
    // The loop runs at most once: has_next is cleared first, so a delivery whose key or connection
    // fails is dropped, not retried.
    while (!c.active && c.has_next) {
        c.current = std::move(c.next);
        c.has_next = false;
        uint32_t key = 0;
        // The key is taken only when sending starts, so replaced events use no sequence number and
        // keys go out in sending order.
        if (!service_.take_event_key(sid, key)) continue;  // ended or expired meanwhile
        c.current.key = key;
        bool connected = false;
        const int fd = open_connection(c.current.host, c.current.port, connected);
        if (fd < 0) continue;
        c.fd = fd;
        c.phase = connected ? channel::sending : channel::connecting;
        c.message = notify_message(c.current);
        c.sent = 0;
        c.answer.clear();
        // The deadline spans connecting, sending and reading the answer together.
        c.deadline = clock::now() + std::chrono::milliseconds(timeout_ms_);
        c.active = true;
    }
}

// Returns false when the channel must be closed, true to keep polling it.
bool upnp_event_sender::advance(channel& c, short revents) {
    if (c.phase == channel::connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
        // No writable signal yet: keep waiting unless an error or hang-up came with it.
        if ((revents & POLLOUT) == 0) return (revents & (POLLERR | POLLHUP)) == 0;
        c.phase = channel::sending;
    }
    if (c.phase == channel::sending) {
        // Partial sends advance `sent`; EAGAIN keeps the channel for the next POLLOUT, any other
        // failure or a 0 return closes it.
        while (c.sent < c.message.size()) {
            const ssize_t n =
                ::send(c.fd, c.message.data() + c.sent, c.message.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        c.phase = channel::reading;
        return true;
    }
    // The answer's status line, so that the subscriber sees an orderly end
    // and not a reset; what it says does not change anything.
    char buf[512];
    // Reads until a newline or 4096 bytes, then half-closes and returns false so that finish
    // closes the socket; the peer closing also ends it.
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        c.answer.append(buf, static_cast<std::size_t>(n));
        if (c.answer.find('\n') != std::string::npos || c.answer.size() >= 4096) {
            ::shutdown(c.fd, SHUT_WR);
            return false;
        }
    }
}

// has_next is left as it is, so a waiting event starts on the next pass of the loop.
void upnp_event_sender::finish(channel& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.active = false;
    c.message.clear();
    c.answer.clear();
}

void upnp_event_sender::close_channels() {
    for (auto& entry : channels_) finish(entry.second);
    channels_.clear();
}

// Poll's timeout: the least of limit, the first job's due time and each active channel's deadline.
int upnp_event_sender::wait_ms(int limit) {
    int ms = limit;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!jobs_.empty()) ms = ms_until(jobs_.front().due, ms);
    }
    for (const auto& entry : channels_) {
        if (entry.second.active) ms = ms_until(entry.second.deadline, ms);
    }
    return ms;
}

void upnp_event_sender::execute() {
    pt::set_thread_name("upnp_event_sender");
    std::vector<pollfd> fds;
    std::vector<channel*> polled;
    for (;;) {
        std::deque<job> due;
        if (!take_due_jobs(due)) break;
        try {
            // An exception from the service is logged and the loop goes on; the rest of that
            // round's jobs are lost.
            for (const job& j : due) queue_job(j.sid);
            for (auto& entry : channels_) start_next(entry.first, entry.second);
        } catch (const std::exception& e) {
            LOG_ERROR << "Error while sending UPnP events: " << e.what();
        }
        // Idle channels with nothing waiting are dropped, so the map holds only subscribers with
        // work.
        for (auto it = channels_.begin(); it != channels_.end();) {
            it = !it->second.active && !it->second.has_next ? channels_.erase(it) : std::next(it);
        }

        fds.clear();
        polled.clear();
        // fds[0] is always the wake pipe; fds[i + 1] belongs to polled[i].
        fds.push_back({wake_fds_[0], POLLIN, 0});
        for (auto& entry : channels_) {
            channel& c = entry.second;
            if (!c.active) continue;
            fds.push_back({c.fd, static_cast<short>(c.phase == channel::reading ? POLLIN : POLLOUT), 0});
            polled.push_back(&c);
        }
        const int n = ::poll(fds.data(), fds.size(), wait_ms(1000));
        // EINTR goes on with the pass; any other poll failure ends the thread.
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            // Drains every wake byte, so the next poll blocks until a new one arrives.
            while (::read(wake_fds_[0], buf, sizeof buf) > 0) {
            }
        }
        const clock::time_point now = clock::now();
        for (std::size_t i = 0; i < polled.size(); ++i) {
            channel& c = *polled[i];
            // On a timeout or EINTR no events are read; only deadlines are checked.
            const short revents = n > 0 ? fds[i + 1].revents : 0;
            if (revents != 0 && !advance(c, revents)) {
                finish(c);
            } else if (now >= c.deadline) {
                finish(c);  // the subscriber's time is up
            }
        }
    }
    // Closes the sockets of deliveries still in flight when the thread stops.
    close_channels();
}
