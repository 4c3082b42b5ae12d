/*
 * Tells whether IPv4 addresses may have changed by polling a non-blocking netlink route socket
 * subscribed to address notifications. changed() reopens the socket when it is missing and reads
 * every queued message. It answers true when an address was added or removed, when messages were
 * lost, when a read failed, when no socket can be made, or at the first call after opening,
 * because earlier changes were never seen.
 */
#include "platform/address_change_listener.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int open_address_socket() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Only the IPv4 address group is joined, so route and link messages never arrive.
    local.nl_groups = RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // errno is saved because close may overwrite it before the caller reads it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool drain_address_socket(int fd) {
    bool address_event = false;
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == ENOBUFS) {  // messages were lost: assume a change
            address_event = true;
            continue;
        }
        // Any other read error answers true at once, leaving the rest unread.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
        if (n <= 0) break;
        int len = static_cast<int>(n);
        // NLMSG_NEXT lowers len as it steps, so the walk stops at the end of the received bytes.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == RTM_NEWADDR || h->nlmsg_type == RTM_DELADDR) address_event = true;
        }
    }
    return address_event;
}

address_change_listener::address_change_listener() { open(); }

address_change_listener::~address_change_listener() {
    if (fd_ >= 0) ::close(fd_);
}

void address_change_listener::open() {
    fd_ = open_address_socket();
    just_opened_ = fd_ >= 0;
}

bool address_change_listener::changed() {
    if (fd_ < 0) open();
    if (fd_ < 0) return true;
    // What waits is read in any case, so that the next call starts afresh.
    const bool reported = drain_address_socket(fd_);
    const bool first = just_opened_;
    just_opened_ = false;
    return reported || first;
}

}  // namespace platform
