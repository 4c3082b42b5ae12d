#include "http/lingering_closer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "http/descriptor_reserve.h"
#include "runtime/logger.h"
#include "runtime/thread.h"

namespace {

// The event data of the wake-up (a connection's is its generation and
// descriptor).
constexpr uint64_t wake_data = ~uint64_t(0);

uint64_t event_data(int fd, uint32_t generation) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(fd);
}

// A sixteenth of the descriptor limit (at least 1).
std::size_t descriptor_share() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(1, static_cast<std::size_t>(r.rlim_cur / 16));
}

// Whether the descriptors left to the process are those of the reserve: the
// next one opened would lie in it (none left: so too).
bool descriptors_short(int fd) {
    const int probe = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return true;
    const bool short_of = descriptor_reserve::within_reserve(probe);
    ::close(probe);
    return short_of;
}

// Closes a connection that cannot linger: what its client sent is dropped
// first (some of it, without waiting), so that the close is a FIN and the
// answer is not lost to a reset.
void close_now(int fd) {
    char scratch[4096];
    for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

}  // namespace

lingering_closer::lingering_closer(const bounds& b)
    : bounds_(b),
      capacity_(std::max<std::size_t>(1, std::min(b.max_connections, descriptor_share()))),
      policy_(linger_policy::rules{b.pace_bytes_per_second, b.pace_window_ms}) {}

lingering_closer::~lingering_closer() { stop(); }

std::size_t lingering_closer::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return order_.size() + refusals_.size();
}

bool lingering_closer::start_locked() {
    if (epoll_ >= 0) return true;
    // Not started yet, or the last try failed (no descriptor left then):
    // tried again.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = wake_data;
    // Descriptors of the reserve are for the rest of the process, never for
    // lingering: made there, the closer waits for a later start.
    bool ok = epoll_ >= 0 && wake_ >= 0 && !descriptor_reserve::within_reserve(epoll_) &&
              !descriptor_reserve::within_reserve(wake_) && ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) == 0;
    if (ok) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            ok = false;
        }
    }
    if (!ok) {
        if (epoll_ >= 0) ::close(epoll_);
        if (wake_ >= 0) ::close(wake_);
        epoll_ = wake_ = -1;
    }
    return ok;
}

void lingering_closer::take(int fd, int64_t announced, uint32_t client) {
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    take_locked(fd, announced, client, true);
}

void lingering_closer::answer(const refusal& r) {
    ::send(r.fd, r.answer.data(), r.answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(r.fd, SHUT_WR);
}

void lingering_closer::refuse(int fd, std::string answer_text, int64_t announced, uint32_t client) {
    if (fd < 0) return;
    refusal r{fd, std::move(answer_text), announced, client};
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!stopping_ && refusals_.size() < capacity_ && start_locked()) {
            refusals_.push_back(std::move(r));
            // A thread at work finds it at its next turn: no system call
            // here then.
            if (asleep_) {
                asleep_ = false;
                wake();
            }
            return;
        }
    }
    // Too many waiting, or no thread: answered here.
    answer(r);
    take(fd, announced, client);
}

void lingering_closer::close_refusals_locked() {
    for (const refusal& r : refusals_) {
        answer(r);
        close_now(r.fd);
    }
    refusals_.clear();
}

void lingering_closer::take_locked(int fd, int64_t announced, uint32_t client, bool wake_thread) {
    // A lingering connection keeps its descriptor: where only the reserve
    // is left, it closes at once (its answer went; descriptors are short).
    if (stopping_ || descriptors_short(fd) || !start_locked()) {
        close_now(fd);
        return;
    }
    const auto now = clock::now();
    // Full: room is made as the policy says, or the new connection closes
    // itself (it would stand lower than every lingering one).
    while (order_.size() >= capacity_) {
        const int chosen = policy_.make_room_for(announced > 0, now);
        if (chosen < 0) {
            close_now(fd);
            return;
        }
        close_locked(by_fd_.at(chosen));
    }
    entry e;
    e.fd = fd;
    e.generation = ++generation_;
    e.until = now + std::chrono::milliseconds(std::max(0, bounds_.total_ms));
    e.quiet_until = now + std::chrono::milliseconds(std::max(0, bounds_.quiet_ms));
    // A length near the largest a client may announce saturates the byte
    // bound (the time bounds still end the connection).
    const int64_t body = announced > 0 ? announced : std::max<int64_t>(0, bounds_.unannounced_bytes);
    e.left = body > INT64_MAX - slack_bytes ? INT64_MAX : body + slack_bytes;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = event_data(fd, e.generation);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        close_now(fd);
        return;
    }
    order_.push_back(e);
    by_fd_[fd] = std::prev(order_.end());
    policy_.add(fd, client, announced > 0, now);
    // The thread sees the new connection's bytes in its epoll set; it is
    // woken only when its wait (a second at most) would end after this
    // connection's first bound: a wake-up for every connection would cost
    // the accept thread a system call and the closer's lock each time
    // under a flood.
    if (wake_thread && std::min(e.until, e.quiet_until) < wait_until_) wake();
}

void lingering_closer::wake() {
    if (wake_ < 0) return;
    const uint64_t one = 1;
    // A full counter wakes the thread all the same.
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void lingering_closer::close_locked(entry_list::iterator it) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->fd, nullptr);
    ::close(it->fd);
    by_fd_.erase(it->fd);
    policy_.forget(it->fd);
    order_.erase(it);
}

bool lingering_closer::make_room_locked() {
    const int chosen = policy_.make_room(clock::now());
    if (chosen < 0) return false;
    close_locked(by_fd_.at(chosen));
    return true;
}

bool lingering_closer::make_room() {
    std::lock_guard<std::mutex> guard(lock_);
    return make_room_locked();
}

void lingering_closer::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        wake();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    close_refusals_locked();
    while (!order_.empty()) close_locked(order_.begin());
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
    epoll_ = wake_ = -1;
}

bool lingering_closer::drain(entry& e, clock::time_point now, std::vector<char>& scratch) {
    // The bytes are dropped as they are taken (MSG_TRUNC: TCP discards them
    // without copying); the buffer only bounds each take.
    std::size_t slice = slice_bytes;
    while (slice > 0) {
        const ssize_t n = ::recv(e.fd, scratch.data(), std::min(scratch.size(), slice), MSG_DONTWAIT | MSG_TRUNC);
        if (n > 0) {
            slice -= std::min(slice, static_cast<std::size_t>(n));
            e.left -= n;
            policy_.received(e.fd, n, now);
            e.quiet_until = now + std::chrono::milliseconds(std::max(0, bounds_.quiet_ms));
            if (e.left < 0) return true;  // more than it announced: no body of ours any more
            continue;
        }
        if (n == 0) return true;  // the client closed: it has read what it wanted
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    return false;
}

void lingering_closer::run() {
    pt::set_thread_name("http_linger");
    try {
        serve();
    } catch (...) {
        LOG_ERROR << "The closer of lingering HTTP connections failed; they are closed at once from now on";
    }
    // Ended without a stop (a failure): what lingers is closed, and what
    // comes later is closed at once.
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    close_refusals_locked();
    while (!order_.empty()) close_locked(order_.begin());
}

void lingering_closer::serve() {
    std::vector<char> scratch(64 * 1024);
    epoll_event events[64];
    std::vector<refusal> answering;
    for (;;) {
        int timeout = 1000;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stopping_) return;
            // At most a second, also with nothing lingering: a connection
            // taken meanwhile wakes the thread only when one of its bounds
            // comes before that.
            auto next = clock::time_point::max();
            for (const entry& e : order_) next = std::min({next, e.until, e.quiet_until});
            const auto now = clock::now();
            const auto ms = next == clock::time_point::max()
                                ? 1000
                                : std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
            timeout = refusals_.empty() ? static_cast<int>(std::clamp<long long>(ms, 0, 1000)) : 0;
            wait_until_ = now + std::chrono::milliseconds(timeout);
            asleep_ = timeout > 0;
        }
        const int n = ::epoll_wait(epoll_, events, 64, timeout);
        if (n < 0 && errno != EINTR) {
            LOG_ERROR << "The closer of lingering HTTP connections could not wait (" << std::strerror(errno)
                      << "); they are closed at once from now on";
            return;
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            asleep_ = false;
            answering.swap(refusals_);
        }
        // The answers go out without the lock: a refusal handed over
        // meanwhile does not wait for them.
        for (const refusal& r : answering) answer(r);
        std::lock_guard<std::mutex> guard(lock_);
        for (const refusal& r : answering) take_locked(r.fd, r.announced, r.client, false);
        answering.clear();
        if (stopping_) return;
        const auto now = clock::now();
        for (int i = 0; i < n; ++i) {
            const uint64_t data = events[i].data.u64;
            if (data == wake_data) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t r = ::read(wake_, &count, sizeof count);
                continue;
            }
            // A connection closed and its number taken again since the wait
            // returned is told apart by its generation.
            const auto found = by_fd_.find(static_cast<int>(data & 0xFFFFFFFFu));
            if (found == by_fd_.end() || found->second->generation != static_cast<uint32_t>(data >> 32)) continue;
            if (drain(*found->second, now, scratch)) close_locked(found->second);
        }
        for (auto it = order_.begin(); it != order_.end();) {
            const auto next = std::next(it);
            if (now >= it->until || now >= it->quiet_until) close_locked(it);
            it = next;
        }
    }
}
