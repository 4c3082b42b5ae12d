#pragma once
// A plain UDP socket for the SSDP tests: a searcher (bound to a loopback
// address, any port) or a group member (bound to the any address on a port,
// joined to a multicast group on 127.0.0.1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ports.h"

namespace kr_test {

class udp_test_socket {
public:
    struct datagram {
        std::string text;
        std::string from_address;
        int from_port = 0;
    };

    // Bound to address:port (port 0: the system's choice).
    explicit udp_test_socket(const std::string& address = "127.0.0.1", int port = 0, bool reuse = true) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (reuse) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~udp_test_socket() { close(); }
    udp_test_socket(const udp_test_socket&) = delete;
    udp_test_socket& operator=(const udp_test_socket&) = delete;

    bool bound() const { return bound_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    bool join(const std::string& group, const std::string& iface = "127.0.0.1") {
        ip_mreq m{};
        ::inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
        ::inet_pton(AF_INET, iface.c_str(), &m.imr_interface);
        return ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }

    // To a group, through the interface of the socket's address (loopback
    // for a loopback or the any address).
    bool send_to(const std::string& text, const std::string& address, int port) {
        if (address.rfind("239.", 0) == 0) {
            sockaddr_in own{};
            socklen_t len = sizeof own;
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &len);
            in_addr iface = own.sin_addr;
            if (iface.s_addr == htonl(INADDR_ANY) || (ntohl(iface.s_addr) >> 24) == 127) {
                ::inet_pton(AF_INET, "127.0.0.1", &iface);
            }
            ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
               static_cast<ssize_t>(text.size());
    }

    // The next datagram within the time; false when none came.
    bool receive(datagram& out, int timeout_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return false;
        out.text.assign(buf, static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        out.from_address = text;
        out.from_port = ntohs(from.sin_port);
        return true;
    }

    // Datagrams until `count` came or the time ran out (counted from the call).
    std::vector<datagram> receive_some(std::size_t count, int timeout_ms = 5000) {
        std::vector<datagram> got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) break;
            datagram d;
            if (!receive(d, static_cast<int>(left))) break;
            got.push_back(d);
        }
        return got;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A UDP port for a test's SSDP socket, free until it binds it
// (tests/support/ports.h).
inline int free_udp_port() { return free_port(); }

// The value of a header line of a datagram ("" when absent); the name is
// compared exactly.
inline std::string datagram_header(const std::string& text, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find("\r\n", begin) - begin);
}

}  // namespace kr_test
