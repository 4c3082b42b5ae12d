/*
 * Turns an address into dotted text and a host name into an address, taking dotted text as written
 * and asking the system resolver for any other name.
 */
#include "runtime/ipaddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

namespace pt {

string iptostring(ipaddress ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    return string(text);
}

ipaddress phostbyname(const char* name) {
    if (name == nullptr || *name == 0) return ipnone;
    in_addr dotted{};
    if (::inet_pton(AF_INET, name, &dotted) == 1) {
        const ipaddress ip(dotted.s_addr);
        return ip[3] == 0 ? ipnone : ip;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return ipnone;
    ipaddress ip = ipnone;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
            ip = ipaddress(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
            break;
        }
    }
    ::freeaddrinfo(found);
    return ip;
}

}  // namespace pt
