/*
 * Sends UDP datagrams to one peer from a socket made on the first send, and raises socket errors
 * as estreams without a stream, named by the peer and its port.
 */
#include "runtime/ipmessage.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/estream.h"
#include "runtime/socket_lib.h"

namespace pt {

ipmessage::ipmessage(ipaddress ip, int port) : ippeerinfo(ip, string(), port) { socket_lib_init(); }

ipmessage::~ipmessage() {
    if (handle_ >= 0) ::close(handle_);
    handle_ = -1;
}

void ipmessage::sockopt(int) {}

void ipmessage::fail(const char* op, int err) {
    throw new estream(nullptr, err, sockerrtext(op, err) + " [" + asstring(true) + "]");
}

int ipmessage::send(const void* buf, int count) {
    if (handle_ < 0) {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) fail("Couldn't create socket", errno);
        const int one = 1;
        if (::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) {
            // errno is saved before close, which may change it.
            const int err = errno;
            ::close(s);
            fail("Couldn't enable broadcasts", err);
        }
        handle_ = s;
        sockopt(s);
    }
    // get_ip may resolve the host here, blocking, and raises when it cannot.
    const ipaddress ip = get_ip();
    // The port is checked on each send, after the socket already exists.
    if (port_ <= 0 || port_ > 65535) fail("Couldn't write", EINVAL);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip.ldata;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    ssize_t n;
    // Retried only on EINTR; a negative count sends an empty datagram.
    do {
        n = ::sendto(handle_, buf, static_cast<std::size_t>(count < 0 ? 0 : count), MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail("Couldn't write", errno);
    return static_cast<int>(n);
}

}  // namespace pt
