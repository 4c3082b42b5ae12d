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

// Milliseconds left until the deadline (0 when passed).
int left_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the events on the socket, or the stop descriptor, until the
// deadline. True when the socket is ready.
bool wait_socket(int fd, short events, int stop_fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int n = ::poll(p, stop_fd >= 0 ? 2 : 1, left_ms(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (stop_fd >= 0 && (p[1].revents & POLLIN)) return false;
        return p[0].revents != 0;
    }
}

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

upnp_event_sender::upnp_event_sender(upnp_service& service, int timeout_ms)
    : pt::thread(false), service_(service), timeout_ms_(timeout_ms) {
    if (::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_fds_[0] = wake_fds_[1] = -1;
    }
}

upnp_event_sender::~upnp_event_sender() {
    stop();
    for (int fd : wake_fds_) {
        if (fd >= 0) ::close(fd);
    }
}

void upnp_event_sender::post(const std::string& sid, int delay_ms) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return;
    const clock::time_point due = clock::now() + std::chrono::milliseconds(std::max(0, delay_ms));
    // In order of due time; equal times keep the order they were raised in.
    auto at =
        std::upper_bound(jobs_.begin(), jobs_.end(), due, [](clock::time_point t, const job& j) { return t < j.due; });
    jobs_.insert(at, job{due, sid});
    changed_.notify_all();
}

void upnp_event_sender::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        jobs_.clear();
        changed_.notify_all();
    }
    if (wake_fds_[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fds_[1], &c, 1);
    }
    signal();
    waitfor();
}

std::string upnp_event_sender::notify_message(const delivery& d) {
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

bool upnp_event_sender::deliver(const delivery& d, int timeout_ms, int stop_fd) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(d.port));
    if (d.port <= 0 || d.port > 65535 || ::inet_pton(AF_INET, d.host.c_str(), &to.sin_addr) != 1) return false;
    fd_closer s{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (s.fd < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);

    // Connect without waiting longer than the time-out (an address that
    // drops packets would otherwise hold us for the system's two minutes).
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) return false;
        if (!wait_socket(s.fd, POLLOUT, stop_fd, deadline)) return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
    }

    const std::string message = notify_message(d);
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(s.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_socket(s.fd, POLLOUT, stop_fd, deadline)) {
            continue;
        }
        return false;
    }

    // The answer's status line, so that the subscriber sees an orderly end
    // and not a reset; what it says does not change anything.
    std::string answer;
    char buf[512];
    while (answer.find('\n') == std::string::npos && answer.size() < 4096) {
        if (!wait_socket(s.fd, POLLIN, stop_fd, deadline)) break;
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    ::shutdown(s.fd, SHUT_WR);
    return true;
}

void upnp_event_sender::execute() {
    pt::set_thread_name("upnp_event_sender");
    for (;;) {
        std::string sid;
        {
            std::unique_lock<std::mutex> guard(lock_);
            for (;;) {
                if (stopping_) return;
                if (!jobs_.empty() && jobs_.front().due <= clock::now()) break;
                if (jobs_.empty()) {
                    changed_.wait(guard);
                } else {
                    changed_.wait_until(guard, jobs_.front().due);
                }
            }
            sid = jobs_.front().sid;
            jobs_.pop_front();
        }
        try {
            std::vector<delivery> batch = service_.take_deliveries(sid);
            for (const delivery& d : batch) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (stopping_) return;
                }
                deliver(d, timeout_ms_, wake_fds_[0]);
            }
        } catch (const std::exception& e) {
            LOG_ERROR << "Error while sending UPnP events: " << e.what();
        }
    }
}
