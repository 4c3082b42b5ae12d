#pragma once
// pt::datagram_batch: room for the datagrams that one call reads from a
// UDP socket (pt::ipmsgserver::receive_waiting, recvmmsg), so that a
// flooded socket costs one system call per batch instead of one per
// datagram. Holds `count` buffers of `size` bytes (a longer datagram is
// cut) and, for each datagram read, its sender and length.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <vector>

#include "runtime/ipaddress.h"

namespace pt {

class datagram_batch {
public:
    datagram_batch(int count, int size);
    datagram_batch(const datagram_batch&) = delete;
    datagram_batch& operator=(const datagram_batch&) = delete;

    int capacity() const { return count_; }
    // The datagrams of the last read.
    int size() const { return read_; }
    const char* data(int i) const { return &buffers_[static_cast<std::size_t>(i) * size_]; }
    int length(int i) const { return static_cast<int>(headers_[static_cast<std::size_t>(i)].msg_len); }
    ipaddress sender(int i) const { return ipaddress(from_[static_cast<std::size_t>(i)].sin_addr.s_addr); }
    int port(int i) const { return ntohs(from_[static_cast<std::size_t>(i)].sin_port); }

    // Reads what waits on the socket, at most capacity() datagrams, without
    // waiting (MSG_DONTWAIT; interrupted calls are repeated, and so are
    // calls that report what a datagram sent earlier met, see
    // async_socket_error: never a failure of the read). The count read, 0
    // when none waits (or none could be read past such reports); -1 on a
    // failure, errno kept.
    int read(int socket);

private:
    int count_;
    std::size_t size_;
    int read_ = 0;
    std::vector<char> buffers_;
    std::vector<iovec> parts_;
    std::vector<sockaddr_in> from_;
    std::vector<mmsghdr> headers_;
};

}  // namespace pt
