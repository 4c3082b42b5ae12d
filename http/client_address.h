#pragma once
// client_address: who sent a request, as the access rules, the password
// guessing limit, the access tokens and the log lines see it
// (http_request_context::client). IPv4 or IPv6 with its text; `none` only
// for a request whose proxy named no address (refused with 400 before any
// route runs, http_server_state::admit).
//
// A client that a reverse proxy on this computer names ("X-Real-IP" from a
// peer that is this computer: loopback or one of its addresses) is that
// client, never the proxy: an IPv6 client has no IPv4 address (ipv4() is
// ipnone), so the IPv4 address checks (loopback, this computer, its subnet,
// dotted patterns) never take it for anyone. A proxy here that forwards
// without naming its client for certain (X-Forwarded-For or Forwarded, and
// no X-Real-IP, or one that is not the address the proxy appended to them)
// serves someone unknown: `unnamed`, outside this computer, admitted by no
// list but "*" (http_request_context::client).
#include <cstdint>
#include <string>

#include "runtime/ipaddress.h"

struct client_address {
    enum class kind { none, ipv4, ipv6 };

    kind family = kind::none;
    // IPv6: the 16 bytes; IPv4: the first 4 (network order), the rest 0.
    uint8_t bytes[16] = {};
    // Named by a proxy on this computer, not the peer of the connection.
    bool proxied = false;
    // Sent by a proxy on this computer that names nobody (proxied too):
    // family and bytes are the proxy's, so that its clients share one
    // record wherever clients are counted, but the address is not the
    // client's and no address check may take it for one.
    bool unnamed = false;
    // "a.b.c.d", or the IPv6 address in its RFC 5952 form.
    std::string text;

    // The IPv4 address; ipnone for an IPv6 client or none.
    pt::ipaddress ipv4() const;
    bool is_ipv4() const { return family == kind::ipv4; }
    bool is_ipv6() const { return family == kind::ipv6; }
    // The same address (family and bytes; not how it was learnt).
    bool operator==(const client_address& other) const;
    bool operator!=(const client_address& other) const { return !(*this == other); }

    static client_address of_ipv4(pt::ipaddress ip, bool proxied = false);
    // A literal IPv4 or IPv6 address as inet_pton reads it, never resolved.
    // An IPv4-mapped IPv6 address is its IPv4 address. none for anything
    // else and for what names no host: 0.0.0.0/8 ("this network"),
    // 224.0.0.0 and above (multicast, reserved, 255.255.255.255), the
    // network and broadcast addresses of loopback (127.0.0.0,
    // 127.255.255.255), "::" and IPv6 multicast (ff00::/8). Whether an address ending in 0 or 255 is
    // a network's own or broadcast address depends on the network; the
    // caller judges that for the segments it knows.
    static client_address parse(const std::string& text, bool proxied);
};
