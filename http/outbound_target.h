#pragma once
// Which addresses an outbound request may connect to.
//
// A request that the server makes because a client asked for it (the web
// interface's proxy, a thumbnail from an address, the relays to remote
// players, network speakers and online services) must not become the
// client's way into this computer or its link: with target_scope::outside
// the HTTP client (http/http_query.h) checks the address it actually
// connects to, at every redirect hop, and refuses
//   - loopback (127.0.0.0/8, ::1), this computer's own addresses
//     (http/access_control.h: local_ipv4_addresses, and the interfaces'
//     IPv6 addresses),
//   - link-local (169.254.0.0/16, fe80::/10), site-local IPv6,
//   - unspecified (0.0.0.0/8, ::), multicast, reserved and broadcast
//     (224.0.0.0 and above, ff00::/8),
// also as IPv4-mapped IPv6 addresses. Other addresses of the local network
// stay allowed: remote players and speakers live there. A client on this
// computer (loopback or one of its addresses: someone here who uses the
// server's network address) may reach everything (target_scope::any), as
// it could anyway.
#include <sys/socket.h>

#include <string>

class http_request_context;

enum class target_scope { any, outside };

bool outbound_address_allowed(const sockaddr* address, target_scope scope);
// any for a client on this computer (is_own_address of the peer's address,
// http_request_context::client), else outside: a client that a proxy on
// this computer names is outside whatever address it has.
target_scope scope_for_client(const http_request_context& ctx);
// "a.b.c.d" or "[v6]" of a socket address, for log lines.
std::string socket_address_text(const sockaddr* address);
