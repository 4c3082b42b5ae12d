#pragma once
// The datagrams the kernel dropped for the UDP sockets of the network
// namespace bound to a port (a socket filter's drops among them), from
// /proc/net/udp: a test sees that a datagram never reached the program.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kr_test {

// The lines of /proc/net/udp for the sockets bound to a port, each as its
// fields.
inline std::vector<std::vector<std::string>> udp_socket_lines(int port) {
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
    std::vector<std::vector<std::string>> out;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        for (std::string word; in >> word;) fields.push_back(word);
        const std::string& local = fields.size() > 1 ? fields[1] : line;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, port_hex) != 0) continue;
        out.push_back(std::move(fields));
    }
    return out;
}

inline long long udp_drops(int port) {
    long long drops = 0;
    for (const auto& fields : udp_socket_lines(port)) drops += std::atoll(fields.back().c_str());
    return drops;
}

// The datagrams waiting in the receive queues of those sockets, in bytes
// (the "tx_queue:rx_queue" field, in hex).
inline long long udp_receive_queue(int port) {
    long long queued = 0;
    for (const auto& fields : udp_socket_lines(port)) {
        if (fields.size() < 5) continue;
        const std::size_t colon = fields[4].find(':');
        if (colon != std::string::npos) queued += std::stoll(fields[4].substr(colon + 1), nullptr, 16);
    }
    return queued;
}

}  // namespace kr_test
