/*
 * Lists the IPv4 interface addresses and picks the one this host announces. choose_local_address
 * takes the list as input, so it can be tested apart from getifaddrs.
 */
#include "platform/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

std::vector<interface_address> list_ipv4_interfaces() {
    std::vector<interface_address> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface with several IPv4 addresses appears once for each of them.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        interface_address a;
        a.name = i->ifa_name ? i->ifa_name : "";
        a.up = (i->ifa_flags & IFF_UP) != 0;
        a.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        a.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        out.push_back(a);
    }
    ::freeifaddrs(list);
    return out;
}

std::string choose_local_address(const std::vector<interface_address>& interfaces, const std::string& forced_address) {
    in_addr forced{};
    if (!forced_address.empty() && ::inet_pton(AF_INET, forced_address.c_str(), &forced) == 1) {
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &forced, text, sizeof(text));
        return text;
    }
    for (const interface_address& i : interfaces) {
        // 127.0.0.0/8 on an interface not flagged loopback is still not reachable.
        if (!i.up || i.loopback || (ntohl(i.address) >> 24) == 127 || i.address == 0) continue;
        in_addr a{};
        a.s_addr = i.address;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &a, text, sizeof(text));
        return text;
    }
    return "127.0.0.1";
}

std::string local_ipv4_address(const std::string& forced_address) {
    return choose_local_address(list_ipv4_interfaces(), forced_address);
}

}  // namespace platform
