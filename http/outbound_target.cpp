#include "http/outbound_target.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "http/access_control.h"
#include "http/http_request_context.h"

namespace {

bool blocked_ipv4(uint32_t host_order) {
    const uint32_t a = host_order >> 24;
    if (a == 127 || a == 0) return true;                         // loopback, "this network"
    if ((host_order & 0xffff0000u) == 0xa9fe0000u) return true;  // 169.254/16 link-local
    if (a >= 224) return true;                                   // multicast, reserved, broadcast
    return is_own_address(pt::ipaddress(htonl(host_order)));
}

bool own_ipv6_address(const in6_addr& address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool own = false;
    for (const ifaddrs* i = list; i != nullptr && !own; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        own = std::memcmp(&a, &address, sizeof a) == 0;
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace

bool outbound_address_allowed(const sockaddr* address, target_scope scope) {
    if (address == nullptr) return false;
    if (scope == target_scope::any) return true;
    if (address->sa_family == AF_INET) {
        return !blocked_ipv4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6) return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        const uint32_t v4 = uint32_t(a.s6_addr[12]) << 24 | uint32_t(a.s6_addr[13]) << 16 |
                            uint32_t(a.s6_addr[14]) << 8 | a.s6_addr[15];
        return !blocked_ipv4(v4);
    }
    if (IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
        IN6_IS_ADDR_MULTICAST(&a) || IN6_IS_ADDR_SITELOCAL(&a)) {
        return false;
    }
    return !own_ipv6_address(a);
}

target_scope scope_for_client(const http_request_context& ctx) {
    // A client that a proxy names is whoever the proxy serves: outside.
    const client_address& client = ctx.client();
    if (client.proxied) return target_scope::outside;
    return is_own_address(client.ipv4()) ? target_scope::any : target_scope::outside;
}

std::string socket_address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address == nullptr) return "?";
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
        return text;
    }
    if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
        return std::string("[") + text + "]";
    }
    return "?";
}
