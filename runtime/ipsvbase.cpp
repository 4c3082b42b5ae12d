/*
 * Keeps the listening addresses and a socket for each: bind and clear close the server before they
 * change the list, open makes the sockets in list order and hands each to the subclass's dobind,
 * and close takes each handle back once. poll opens the server on demand before dopoll waits.
 * active_ is set before the first socket is made, so a failure halfway leaves an active server
 * whose sockets close() can still release.
 */
#include "runtime/ipsvbase.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runtime/estream.h"
#include "runtime/fatal.h"
#include "runtime/socket_lib.h"

namespace pt {

ipsvbase::ipsvbase(int socktype) : socktype_(socktype), addrlist_(true) { socket_lib_init(); }

ipsvbase::~ipsvbase() { ipsvbase::close(); }

int ipsvbase::bind(ipaddress ip, int port) {
    close();
    return addrlist_.add(new ipbindinfo(ip, string(), port));
}

int ipsvbase::bindall(int port) { return bind(ipany, port); }

void ipsvbase::clear() {
    close();
    addrlist_.clear();
}

void ipsvbase::open() {
    close();
    if (addrlist_.get_count() == 0) fatal(0xC0034, "No addresses specified to bind to");
    // Set first so that a throw below still lets close() release what was made.
    active_ = true;
    for (int i = 0; i < addrlist_.get_count(); ++i) {
        ipbindinfo* b = addrlist_[i];
        const int s = ::socket(AF_INET, socktype_ | SOCK_CLOEXEC, 0);
        if (s < 0) {
            const int err = errno;
            error(*b, err, sockerrtext("Couldn't create socket", err));
        }
        // Stored before sockopt and dobind, so that a throw from either leaves the socket for
        // close() to release.
        b->set_handle(s);
        sockopt(s);
        dobind(b);
    }
}

void ipsvbase::close() {
    if (!active_) return;
    for (int i = 0; i < addrlist_.get_count(); ++i) {
        // take_handle leaves -1 behind, so a second close closes nothing.
        const int s = addrlist_[i]->take_handle();
        if (s >= 0) ::close(s);
    }
    active_ = false;
}

bool ipsvbase::poll(int index, int timeout) {
    if (!active_) open();
    return dopoll(&index, timeout);
}

int ipsvbase::get_boundport(int index) const {
    if (index < 0 || index >= addrlist_.get_count()) return -1;
    const int s = addrlist_[index]->get_handle();
    if (s < 0) return -1;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

void ipsvbase::error(ipbindinfo& b, int code, const string& text) {
    throw new estream(nullptr, code, text + " [" + b.asstring(true) + "]");
}

void ipsvbase::sockopt(int) {}

bool ipsvbase::dopoll(int* index, int timeout) {
    pollfd fds[max_poll_sockets];
    int owner[max_poll_sockets];  // address index of each entry
    int count = 0;
    // Index 2 polls only address 2 (first 2, last 3); -1 polls every address, capped at
    // max_poll_sockets.
    const int first = *index >= 0 ? *index : 0;
    const int last = *index >= 0 ? *index + 1 : addrlist_.get_count();
    for (int i = first; i < last && i < addrlist_.get_count() && count < max_poll_sockets; ++i) {
        const int s = addrlist_[i]->get_handle();
        if (s < 0) continue;
        bool seen = false;
        // A socket shared by two addresses is polled once.
        for (int k = 0; k < count && !seen; ++k) seen = fds[k].fd == s;
        if (seen) continue;
        fds[count] = pollfd{s, POLLIN, 0};
        owner[count] = i;
        ++count;
    }
    if (count == 0) return false;

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        // Negative waits without limit and 0 only looks; a positive time-out is recalculated after
        // each EINTR: 500 ms interrupted after 300 waits 200 more.
        int wait = timeout < 0 ? -1 : 0;
        if (timeout > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int r = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (r > 0) break;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
    for (int k = 0; k < count; ++k) {
        // The first ready entry in list order wins.
        if (fds[k].revents != 0) {
            *index = owner[k];
            return true;
        }
    }
    return false;
}

}  // namespace pt
