#include "runtime/datagram_batch.h"

#include <algorithm>
#include <cerrno>

#include "runtime/socket_lib.h"

namespace pt {

namespace {

// Errors of earlier datagrams taken by one read at most.
constexpr int max_reported = 64;

}  // namespace

datagram_batch::datagram_batch(int count, int size)
    : count_(std::max(1, count)),
      size_(static_cast<std::size_t>(std::max(1, size))),
      buffers_(static_cast<std::size_t>(count_) * size_),
      parts_(static_cast<std::size_t>(count_)),
      from_(static_cast<std::size_t>(count_)),
      headers_(static_cast<std::size_t>(count_)) {}

int datagram_batch::read(int socket) {
    read_ = 0;
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        parts_[i].iov_base = &buffers_[i * size_];
        parts_[i].iov_len = size_;
        msghdr& h = headers_[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &from_[i];
        h.msg_namelen = sizeof from_[i];
        h.msg_iov = &parts_[i];
        h.msg_iovlen = 1;
        headers_[i].msg_len = 0;
    }
    int n;
    // An error the kernel reports for a datagram sent earlier (see
    // async_socket_error) is no failure of the read: it is reported once,
    // and the read is made again; while many come at once (a neighbour
    // that never answered, for each datagram that waited for it), nothing
    // is read this time.
    int reported = 0;
    do {
        n = ::recvmmsg(socket, headers_.data(), static_cast<unsigned>(count_), MSG_DONTWAIT, nullptr);
    } while (n < 0 && (errno == EINTR || (async_socket_error(errno) && ++reported < max_reported)));
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || async_socket_error(errno) ? 0 : -1;
    read_ = n;
    return n;
}

}  // namespace pt
