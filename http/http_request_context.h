#pragma once
// http_request_context: what the worker hands to every handler operation
// and route target: the connection, the parsed request and both ends.
//
// The client address (client(), http/client_address.h): the peer's
// address, except that a request from a reverse proxy on this machine (a
// peer that is loopback or one of this computer's own addresses) that
// carries proxy headers (X-Real-IP, X-Forwarded-For, Forwarded) comes from
// the proxy's client. "X-Real-IP" names it, read only as a literal IPv4 or
// IPv6 address (never resolved); without it the client is someone
// unknown (`unnamed`), outside, admitted by no address list but "*". A
// proxy told to set X-Forwarded-For (or Forwarded) alone passes on the
// client's own X-Real-IP, so where either list is present X-Real-IP names
// the client only as the address the nearest proxy appended (the last
// X-Forwarded-For entry, the last Forwarded element's "for", compared as
// addresses, each list that is present); else the client is unnamed. From
// any other peer these headers mean nothing, so no client can claim to be
// someone else. Whether the peer is this computer is judged with the
// addresses the kernel reported up to the request (learn_own_addresses). From a proxy, the client is
// who asks, whatever its address: never the proxy, never this computer. A
// value there that names no host (no address at all, two X-Real-IP lines,
// a network or broadcast address of the network) names no client (family
// none, its text the proxy's): the server answers 400 before any route
// looks at it.
//
// A HEAD request is answered as its GET without the body: the context
// tells the connection so (http_socket::set_head_request), and whatever
// answer is written on it then ends with its header block.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client_address.h"
#include "runtime/ipaddress.h"

class http_request;
class http_socket;

class http_request_context {
public:
    // owner: where the worker keeps the connection; take_socket() moves it
    // out of there, under owner_lock when one is given.
    http_request_context(std::unique_ptr<http_socket>& owner, http_request& request, pt::ipaddress local_ip,
                         int local_port, pt::ipaddress remote_ip, int remote_port, std::mutex* owner_lock = nullptr);
    // The same, the local end read from the connection when first asked
    // for (most requests never ask).
    http_request_context(std::unique_ptr<http_socket>& owner, http_request& request, pt::ipaddress remote_ip,
                         int remote_port, std::mutex* owner_lock = nullptr);

    http_socket& socket() const { return *socket_; }
    http_request& request() const { return request_; }

    pt::ipaddress local_ip() const;
    int local_port() const;
    pt::ipaddress remote_ip() const { return remote_ip_; }
    int remote_port() const { return remote_port_; }

    // Worked out once, when first asked for.
    const client_address& client() const;
    // Its IPv4 address: ipnone for an IPv6 client or an unknown one, which
    // the IPv4 address checks then never admit.
    pt::ipaddress get_client_ip() const;
    std::string get_client_ip_text() const;
    // The "Host" header when not empty, else the local end "a.b.c.d:port".
    std::string get_host() const;
    // "Accept-Encoding" mentions "deflate" (any case).
    bool accepts_deflate() const;

    // Keeps the connection open after the request: the caller (the long-poll
    // responder) owns it from now on, and the worker forgets it.
    std::unique_ptr<http_socket> take_socket();
    bool kept() const { return kept_; }

private:
    void answer_as_asked();
    void read_local_end() const;

    std::unique_ptr<http_socket>& owner_;
    std::mutex* owner_lock_;
    http_socket* socket_;
    http_request& request_;
    mutable bool local_known_;
    mutable pt::ipaddress local_ip_;
    mutable int local_port_;
    pt::ipaddress remote_ip_;
    int remote_port_;
    mutable std::optional<client_address> client_;
    bool kept_ = false;
};

// True for an address of 127.0.0.0/8.
bool is_loopback_address(pt::ipaddress ip);
// A literal dotted IPv4 address (inet_pton), never resolved; ipnone for
// anything else, for a network address (last number 0) and for
// 255.255.255.255.
pt::ipaddress parse_ipv4_literal(const std::string& text);
