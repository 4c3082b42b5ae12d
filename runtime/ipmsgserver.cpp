/*
 * Runs a UDP server over the sockets of ipsvbase: receive waits with dopoll on any bound address,
 * reads one datagram and stores its socket in handle_ and its sender in the peer part, and sendto
 * or send_now answer through that socket. receive_waiting reads a batch from the first address
 * with datagrams waiting.
 */
#include "runtime/ipmsgserver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "runtime/estream.h"
#include "runtime/socket_lib.h"

namespace pt {

namespace {

// Errors of earlier datagrams taken by one send at most.
constexpr int max_reported = 8;

}  // namespace

ipmsgserver::ipmsgserver() : ipsvbase(SOCK_DGRAM) {}

ipmsgserver::~ipmsgserver() { ipmsgserver::close(); }

void ipmsgserver::close() {
    // Forgets the socket of the last datagram before the base close, so later sends find no socket
    // and raise.
    handle_ = -1;
    ipsvbase::close();
}

void ipmsgserver::dobind(ipbindinfo* b) {
    // The port must fit the 16 bits of sin_port; 70000, for example, raises EINVAL.
    if (b->get_port() < 0 || b->get_port() > 65535) error(*b, EINVAL, sockerrtext("Couldn't bind address", EINVAL));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = b->get_ip().ldata;
    a.sin_port = htons(static_cast<uint16_t>(b->get_port()));
    if (::bind(b->get_handle(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int err = errno;
        error(*b, err, sockerrtext("Couldn't bind address", err));
    }
}

ipbindinfo& ipmsgserver::addr_of(int s) {
    for (int i = 0; i < addrlist_.get_count(); ++i) {
        if (addrlist_[i]->get_handle() == s) return *addrlist_[i];
    }
    // Falls back to the first address, so the list must not be empty.
    return *addrlist_[0];
}

int ipmsgserver::receive(char* buf, int size) {
    if (!active_) open();
    ippeerinfo::clear();
    sockaddr_in from{};
    ssize_t n;
    int index;
    for (;;) {
        index = -1;
        // index -1 lets dopoll pick any address and timeout -1 waits without limit; a false result
        // raises code 22.
        if (!dopoll(&index, -1)) error(*addrlist_[0], EINVAL, "Couldn't read");
        socklen_t len = sizeof from;
        // Not blocking here: a datagram that poll saw may still be dropped
        // (bad checksum); then wait again instead of hanging in recvfrom.
        n = ::recvfrom(addrlist_[index]->get_handle(), buf, static_cast<std::size_t>(size < 0 ? 0 : size), MSG_DONTWAIT,
                       reinterpret_cast<sockaddr*>(&from), &len);
        if (n >= 0) break;
        // EAGAIN here is the dropped-datagram case above, so the loop polls again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        const int err = errno;
        error(*addrlist_[index], err, sockerrtext("Couldn't read", err));
    }
    const int s = addrlist_[index]->get_handle();
    handle_ = s;
    ip_ = ipaddress(from.sin_addr.s_addr);
    port_ = ntohs(from.sin_port);
    return static_cast<int>(n);
}

int ipmsgserver::receive_waiting(datagram_batch& batch) {
    if (addrlist_.get_count() == 0) throw new estream(nullptr, EINVAL, "Couldn't read");
    if (!active_) error(*addrlist_[0], EINVAL, "Couldn't read");
    // Addresses are tried in list order; the first with datagrams waiting is read and the others
    // are left for the next call.
    for (int i = 0; i < addrlist_.get_count(); ++i) {
        const int s = addrlist_[i]->get_handle();
        if (s < 0) continue;
        const int n = batch.read(s);
        if (n < 0) {
            const int err = errno;
            error(*addrlist_[i], err, sockerrtext("Couldn't read", err));
        }
        if (n == 0) continue;
        handle_ = s;
        // With n datagrams read, entry n - 1 is the last, whose sender becomes the peer.
        ip_ = batch.sender(n - 1);
        port_ = batch.port(n - 1);
        return n;
    }
    return 0;
}

string ipmsgserver::receive(int size) {
    string s;
    // A size of 0 still reads one datagram, cut to nothing, so it is consumed and its sender
    // recorded; the result is empty.
    if (size <= 0) {
        char c;
        receive(&c, 0);
        return s;
    }
    char* p = s.setlength(size);
    const int n = receive(p, size);
    s.setlength(n);
    return s;
}

int ipmsgserver::sendto(const void* buf, int count, ipaddress ip, int port) {
    return send_datagram(buf, count, ip, port, MSG_NOSIGNAL, false);
}

int ipmsgserver::send_now(const void* buf, int count, ipaddress ip, int port) {
    return send_datagram(buf, count, ip, port, MSG_NOSIGNAL | MSG_DONTWAIT, true);
}

int ipmsgserver::send_datagram(const void* buf, int count, ipaddress ip, int port, int flags, bool may_drop) {
    // handle_ is -1 until a datagram was received, so answering needs an earlier receive.
    if (!active_ || handle_ < 0 || ip == ipnone) {
        if (addrlist_.get_count() == 0) throw new estream(nullptr, EINVAL, "Couldn't write");
        error(addr_of(handle_), EINVAL, "Couldn't write");
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip.ldata;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ssize_t n;
    // A send that reports what an earlier datagram met (see
    // async_socket_error) is made again, a few times (a neighbour that
    // never answered reports it for each datagram that waited for it).
    int reported = 0;
    for (;;) {
        n = ::sendto(handle_, buf, static_cast<std::size_t>(count < 0 ? 0 : count), flags,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        // Each async error report counts; the 8th such failure stops retrying, so one send makes
        // at most 8 calls for them. Any other error stops at once.
        if (!async_socket_error(errno) || ++reported >= max_reported) break;
    }
    if (n < 0) {
        const int err = errno;
        // For send_now these losses return -1 with errno intact instead of raising.
        if (may_drop &&
            (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS || err == ENETDOWN || async_socket_error(err))) {
            return -1;
        }
        error(addr_of(handle_), err, sockerrtext("Couldn't write", err));
    }
    return static_cast<int>(n);
}

}  // namespace pt
