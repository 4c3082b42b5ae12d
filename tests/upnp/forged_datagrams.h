#pragma once
// UDP datagrams from forged sender addresses, as hosts of the segment send
// them: Ethernet frames written to v1, the other end of the test's veth
// pair (own_network_namespace), so that they arrive on v0 from the network.
// The senders need not exist: the answers to them go wherever the
// namespace routes them (to a neighbour that never answers, when they are
// unused addresses of v0's own network).
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/udp_drops.h"

namespace kr_test {

class forged_datagrams {
public:
    forged_datagrams() {
        fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
        sockaddr_ll a{};
        a.sll_family = AF_PACKET;
        a.sll_protocol = htons(ETH_P_IP);
        a.sll_ifindex = static_cast<int>(::if_nametoindex("v1"));
        ready_ = fd_ >= 0 && a.sll_ifindex > 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~forged_datagrams() {
        if (fd_ >= 0) ::close(fd_);
    }
    forged_datagrams(const forged_datagrams&) = delete;
    forged_datagrams& operator=(const forged_datagrams&) = delete;

    bool ready() const { return ready_; }

    // One datagram from source:source_port to group:port (a multicast
    // group; no UDP checksum, as IPv4 allows).
    bool send(uint32_t source, int source_port, const std::string& group, int port, const std::string& payload) {
        in_addr to{};
        ::inet_pton(AF_INET, group.c_str(), &to);
        const uint32_t g = ntohl(to.s_addr);
        std::string frame;
        // Ethernet: the group's multicast address, a made-up sender, IPv4.
        const unsigned char eth[14] = {0x01,
                                       0x00,
                                       0x5e,
                                       static_cast<unsigned char>((g >> 16) & 0x7f),
                                       static_cast<unsigned char>(g >> 8),
                                       static_cast<unsigned char>(g),
                                       0x02,
                                       0x00,
                                       0x00,
                                       0x00,
                                       0x00,
                                       0x01,
                                       0x08,
                                       0x00};
        frame.append(reinterpret_cast<const char*>(eth), sizeof eth);
        const std::size_t udp_length = 8 + payload.size();
        unsigned char ip[20] = {0x45, 0, 0, 0, 0, 0, 0, 0, 4, 17, 0, 0};
        put16(ip + 2, static_cast<uint16_t>(20 + udp_length));
        put32(ip + 12, source);
        put32(ip + 16, g);
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
        while (sum > 0xffff) sum = (sum & 0xffff) + (sum >> 16);
        put16(ip + 10, static_cast<uint16_t>(~sum));
        frame.append(reinterpret_cast<const char*>(ip), sizeof ip);
        unsigned char udp[8] = {};
        put16(udp, static_cast<uint16_t>(source_port));
        put16(udp + 2, static_cast<uint16_t>(port));
        put16(udp + 4, static_cast<uint16_t>(udp_length));
        frame.append(reinterpret_cast<const char*>(udp), sizeof udp);
        frame += payload;
        return ::send(fd_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
    }

    // An address in host order ("10.99.0.7").
    static uint32_t address(const std::string& text) {
        in_addr a{};
        ::inet_pton(AF_INET, text.c_str(), &a);
        return ntohl(a.s_addr);
    }

private:
    static void put16(unsigned char* p, uint16_t v) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }
    static void put32(unsigned char* p, uint32_t v) {
        put16(p, static_cast<uint16_t>(v >> 16));
        put16(p + 2, static_cast<uint16_t>(v));
    }

    int fd_ = -1;
    bool ready_ = false;
};

}  // namespace kr_test
