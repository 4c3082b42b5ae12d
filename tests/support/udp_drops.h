#pragma once
// The datagrams the kernel dropped for the UDP sockets of the network
// namespace bound to a port (a socket filter's drops among them), from
// /proc/net/udp: a test sees that a datagram never reached the program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kr_test {

inline long long udp_drops(int port) {
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);
    long long drops = 0;
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
    while (std::getline(f, line)) {
        std::istringstream fields(line);
        std::string slot, local, word;
        fields >> slot >> local;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, port_hex) != 0) continue;
        while (fields >> word) {
        }
        drops += std::atoll(word.c_str());
    }
    return drops;
}

}  // namespace kr_test
