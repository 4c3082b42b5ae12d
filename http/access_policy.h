#pragma once
// access_policy: how a server grants the rights its routes declare
// (http/route_access.h), and the checks the HTTP core makes on every
// request before a route runs.
//
// The request reader refuses a Host that is ambiguous (two of them, an
// empty one in HTTP/1.1, white space before a colon: 400). The worker
// (http/http_client_thread.h) reads the request head, then, in this order
// and before a byte of the body is read:
//   1. Host: the header must name this server (host_names_this_server);
//      otherwise 421 Misdirected Request with a line saying how to reach
//      the server. A page of another site whose name was made to resolve
//      to this server's address (DNS rebinding) thus reaches nothing. The
//      one exception, on a server whose policy says passwords_open_any_host
//      (the web control server): where a password guards the route, it is
//      asked whatever the client's address would waive
//      (admits_other_name): the right one admits the request, a missing or
//      wrong one gets the 401 challenge. A browser sends credentials only
//      to the origin they were typed for, so a rebinding page has none to
//      send. Remote access through a dynamic DNS name or a reverse proxy
//      that keeps the public name works that way; where no password
//      guards the route, 421. The policy may admit there what is the same
//      for everybody (the pages that ask for the password) without one;
//   2. the route (no route and no handler: 404, or 421 for a foreign Host);
//   3. for a route that changes state, the request must prove that no page
//      of another site sent it (site_of_request): otherwise 403 with a line
//      naming the header X-Requested-With;
//   4. the rights: the server's policy (check_rights) raises
//      http_exception (401 with the challenge, 404) or
//      http_invalid_ip_exception (403 with a sentence naming the address)
//      for a client without them.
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
    // Whether a password can admit a request under any Host name (step 1
    // above). False here.
    virtual bool passwords_open_any_host() const;
    // Under a Host that names none of this server's names: true when a
    // password guards the route and the request carries the right one
    // (asked whatever the route would waive); a missing or wrong one raises
    // the 401 challenge. An address the policy refuses raises its refusal
    // first, its credentials unread. False when no password
    // guards the route (the core answers 421). The policy decides what else
    // admits (web/web_access.h). False here.
    virtual bool admits_other_name(http_request_context& ctx, const route_access& access);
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

// What the head of a request shows about the page that sent it, for a
// route that changes state (`host`: the request's Host, see
// http_request_context::get_host):
//   other_site  a "Sec-Fetch-Site" other than "same-origin" or "none", or an
//               "Origin" (without one, a "Referer") that names another host
//               and port than `host`;
//   proven      otherwise, with proof that no page of another site sent it:
//               "Sec-Fetch-Site" same-origin or none; an Origin (else
//               Referer) naming `host`; a header that a page of another
//               site cannot add without a CORS preflight, which no server
//               here ever approves ("X-Requested-With", which this
//               server's pages send, and "SOAPAction" of UPnP control); a
//               method other than GET, HEAD and POST (a page sends those
//               only after a preflight: PUT, DELETE, PATCH, SUBSCRIBE...);
//               or a User-Agent that is not a browser's (no "Mozilla/"):
//               programs, players and renderers send no pages' requests;
//   unproven    a browser's request with none of these: browsers send
//               Fetch Metadata only to trustworthy origins (https and
//               loopback) and a page can leave out Origin and Referer, so
//               on a LAN address a page of another site looks like this.
// Only proven requests pass.
enum class request_site { proven, other_site, unproven };
request_site site_of_request(const http_request& request, const std::string& host);

// What the answers of steps 1 and 3 tell a person to do (the detail of
// their "Error <n> - <reason>: ..." line).
// `with_passwords`: the server takes passwords (step 1's exception).
std::string misdirected_text(bool with_passwords);
std::string unproven_site_text();

// The host and port that an Origin or Referer value names, lower-cased
// and without the scheme's default port ("http://Box:80/x" -> "box");
// "" when the value names none ("null", not an address).
std::string origin_authority(const std::string& value);
// The Host header value compared with it: lower-cased, without ":80".
std::string host_authority(const std::string& host);

// For tests: the host name and local domains used in place of the
// computer's ("" restores them).
void set_host_name_for_testing(const std::string& name);
