#include "platform/ip_address_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runtime/logger.h"

namespace {

// Reads every waiting message; true when one of them reports an IPv4
// address added or removed.
bool drain(int fd) {
    bool address_event = false;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {  // messages were lost: assume a change
            address_event = true;
            continue;
        }
        if (n <= 0) break;
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) address_event = true;
        }
    }
    return address_event;
}

}  // namespace

ip_address_monitor::ip_address_monitor() : pt::thread(false) {}

ip_address_monitor::~ip_address_monitor() = default;

bool ip_address_monitor::address_change_pending() { return true; }

void ip_address_monitor::execute() {
    pt::set_thread_name("ip_address_monitor");
    if (get_signaled()) return;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (fd >= 0) ::close(fd);
        LOG_WARN << "IP address change monitor has failed and is aborting. IP Monitoring is now disabled.";
        return;
    }
    watching_.store(true);
    using clock = std::chrono::steady_clock;
    bool pending = false;
    clock::time_point last_event{};
    while (!get_signaled()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        bool event = ready > 0 && drain(fd);
        if (simulated_.exchange(false)) event = true;
        if (event) {
            pending = true;
            last_event = clock::now();
        }
        if (pending && clock::now() - last_event >= std::chrono::milliseconds(quiet_period_ms)) {
            pending = false;
            if (get_signaled()) break;
            try {
                if (address_change_pending()) on_address_changed();
            } catch (const std::exception& e) {
                LOG_ERROR << "Error while handling an address change: " << e.what();
            }
        }
    }
    watching_.store(false);
    ::close(fd);
}
