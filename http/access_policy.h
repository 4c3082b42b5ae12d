#pragma once
// access_policy: how a server grants the rights its routes declare
// (http/route_access.h), and the checks the HTTP core makes on every
// request before a route runs.
//
// The worker (http/http_client_thread.h) reads the request head, then, in
// this order and before a byte of the body is read:
//   1. Host: the header must name this server (host_names_this_server);
//      otherwise 421 Misdirected Request. A page of another site whose name
//      was made to resolve to this server's address (DNS rebinding) thus
//      reaches nothing;
//   2. the route (no route and no handler: 404);
//   3. for a route that changes state, the request must not come from a
//      page of another site (is_cross_site_request): otherwise 403;
//   4. the rights: the server's policy (check_rights) raises
//      http_exception (401 with the challenge, 404) or
//      http_invalid_ip_exception (no answer at all) for a client without
//      them.
// Only then is the body read and the route's operation run. Handlers do not
// decide access themselves.
//
// A server without a policy of its own grants every right (the servers of
// the tests); the Host and same-site checks apply to every server.
#include <string>
#include <vector>

#include "http/route_access.h"

class http_request;
class http_request_context;

class access_policy {
public:
    virtual ~access_policy();

    // Names the Host header may carry besides the built-in ones (the
    // configured name of the server). Asked for each request.
    virtual std::vector<std::string> configured_host_names() const;
    // Returns when the client has the rights; raises otherwise (above).
    virtual void check_rights(http_request_context& ctx, const route_access& access) = 0;
};

class open_access_policy : public access_policy {
public:
    void check_rights(http_request_context& ctx, const route_access& access) override;
};

// Whether a Host header value names this server (a port suffix is
// ignored): an IPv4 literal, an IPv6 literal in brackets, "localhost", the
// computer's host name (gethostname) alone or with a domain of the local
// network (".local", ".lan", ".home", ".home.arpa", ".localdomain",
// ".internal", the domain of the host name and the search domains of
// /etc/resolv.conf), or one of the configured names; any case, one trailing
// dot allowed. A request without Host (HTTP/1.0) names no other server:
// true for "".
bool host_names_this_server(const std::string& host, const std::vector<std::string>& configured);

// Whether a request comes from a page of another site: a "Sec-Fetch-Site"
// other than "same-origin" or "none" (browsers send it with every
// request), or an "Origin" (without one, a "Referer") that names another
// host and port than `host` (the request's Host, see
// http_request_context::get_host). Clients that send none of the three are
// not refused.
bool is_cross_site_request(const http_request& request, const std::string& host);

// The host and port that an Origin or Referer value names, lower-cased
// and without the scheme's default port ("http://Box:80/x" -> "box");
// "" when the value names none ("null", not an address).
std::string origin_authority(const std::string& value);
// The Host header value compared with it: lower-cased, without ":80".
std::string host_authority(const std::string& host);

// For tests: the host name and local domains used in place of the
// computer's ("" restores them).
void set_host_name_for_testing(const std::string& name);
