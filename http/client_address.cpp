/*
 * Turns address text into a client_address that keeps the raw bytes, the family and one canonical
 * text, and compares addresses by family and bytes only. parse tries IPv4 first and then IPv6. An
 * IPv4-mapped IPv6 address is sent back through the IPv4 path, so a host has one form however it
 * is written.
 */
#include "http/client_address.h"

#include <arpa/inet.h>

#include <cstring>

pt::ipaddress client_address::ipv4() const {
    if (family != kind::ipv4) return pt::ipnone;
    uint32_t value = 0;
    // bytes keeps the address in network order, so copying the first four bytes back gives the
    // same 32-bit value that of_ipv4 stored.
    std::memcpy(&value, bytes, 4);
    return pt::ipaddress(value);
}

bool client_address::operator==(const client_address& other) const {
    return family == other.family && std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

client_address client_address::of_ipv4(pt::ipaddress ip, bool proxied) {
    client_address a;
    a.family = kind::ipv4;
    std::memcpy(a.bytes, &ip.ldata, 4);
    a.proxied = proxied;
    a.text = pt::iptostring(ip).str();
    return a;
}

client_address client_address::parse(const std::string& text, bool proxied) {
    client_address none;
    none.proxied = proxied;
    // Text longer than the largest IPv6 form cannot be an address, so it is refused before
    // inet_pton.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return none;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        const pt::ipaddress ip(v4.s_addr);
        if (ip[0] == 0 || ip[0] >= 224) return none;
        // Loopback's network is 127.0.0.0/8 on every computer.
        if (ip[0] == 127 &&
            ((ip[1] == 0 && ip[2] == 0 && ip[3] == 0) || (ip[1] == 255 && ip[2] == 255 && ip[3] == 255))) {
            return none;
        }
        return of_ipv4(ip, proxied);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1 || IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_MULTICAST(&v6)) {
        return none;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        uint32_t value = 0;
        std::memcpy(&value, v6.s6_addr + 12, 4);
        // Parsing the dotted text again applies the IPv4 refusals to mapped addresses too, and
        // gives them the IPv4 family and text.
        return parse(pt::iptostring(pt::ipaddress(value)).str(), proxied);
    }
    client_address a;
    a.family = kind::ipv6;
    std::memcpy(a.bytes, v6.s6_addr, 16);
    a.proxied = proxied;
    // inet_ntop writes the standard shortened form, so the same address written in different ways
    // gets one text.
    char out[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    a.text = out;
    return a;
}
