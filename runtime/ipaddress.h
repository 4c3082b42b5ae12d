#pragma once
// pt::ipaddress: an IPv4 address, 4 bytes in network order, with the text
// forms and the host look-up of the socket layer.
//
// Special values: ipnone = 255.255.255.255 (no address, also the result of a
// failed look-up) and ipany = 0.0.0.0 (all local addresses when binding).
#include <cstdint>

#include "runtime/string.h"

namespace pt {

class ipaddress {
public:
    constexpr ipaddress() : ldata(0xffffffffu) {}
    // From a 32-bit value in network order (as in sockaddr_in).
    explicit constexpr ipaddress(uint32_t network_order) : ldata(network_order) {}
    // The address a.b.c.d.
    ipaddress(int a, int b, int c, int d) {
        data[0] = static_cast<uint8_t>(a);
        data[1] = static_cast<uint8_t>(b);
        data[2] = static_cast<uint8_t>(c);
        data[3] = static_cast<uint8_t>(d);
    }

    uint8_t operator[](int i) const { return data[i]; }
    bool operator==(const ipaddress& other) const { return ldata == other.ldata; }
    bool operator!=(const ipaddress& other) const { return ldata != other.ldata; }

    union {
        uint8_t data[4];
        uint32_t ldata;  // network order
    };
};

inline constexpr ipaddress ipnone{0xffffffffu};
inline constexpr ipaddress ipany{0u};

// "a.b.c.d".
string iptostring(ipaddress ip);

// A dotted address is taken as written, without a look-up, except that an
// address whose last number is 0 (a network address, 0.0.0.0 too) gives
// ipnone. Any other name is resolved by the system resolver (IPv4 only) and
// its first address taken. ipnone when it cannot be resolved. Blocks while
// the resolver works.
ipaddress phostbyname(const char* name);

}  // namespace pt
