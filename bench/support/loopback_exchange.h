#pragma once
// One HTTP request on a new connection to a server on 127.0.0.1, read to
// the server's close: the benchmarks' client, as renderers send requests
// (one per connection). Returns the bytes received (0 when the connection
// failed); with `out` they are also kept there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kr_bench {

inline std::size_t loopback_exchange(int port, const std::string& request, std::vector<char>& buffer,
                                     std::string* out = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t total = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
            if (out) out->append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return total;
}

}  // namespace kr_bench
