#pragma once
// The IPv4 address this host announces itself with.
//
// Linux form: the interfaces from getifaddrs(), never a host-name lookup
// (Debian resolves the host name to 127.0.1.1, which no renderer can reach).
// A configured address (network/forced_local_ip) wins when it is a dotted
// IPv4 address; a name there is not resolved here.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct interface_address {
    std::string name;  // interface name, e.g. "eth0"
    bool up = false;
    bool loopback = false;
    uint32_t address = 0;  // IPv4 address in network byte order
};

// The IPv4 addresses of the interfaces, in the kernel's order.
std::vector<interface_address> list_ipv4_interfaces();

// The pure choice: the forced address when it is a valid dotted IPv4
// address, else the first interface that is up and not loopback, else
// 127.0.0.1. The result is dotted text.
std::string choose_local_address(const std::vector<interface_address>& interfaces, const std::string& forced_address);

// choose_local_address over the interfaces of this host.
std::string local_ipv4_address(const std::string& forced_address = std::string());

}  // namespace platform
