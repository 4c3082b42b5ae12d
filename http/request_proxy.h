#pragma once
// Request proxying: a web route answers a request by fetching another URL
// (an outside service, a remote player, a network speaker) and passing its
// answer back.
//
// proxy_request (ctx, target, options; proxy_options below):
//   1. With append query, the query of the request's URI (as received, not
//      decoded) is appended to the target after "&" when the target already
//      holds "?", else after "?".
//   2. The target is fetched through http_query's libcurl path (http and
//      https only, certificates checked, time-outs, a 32 MiB body cap),
//      for a client not on this computer only from addresses outside this
//      computer and its link, checked at every hop (http/outbound_target.h). A
//      non-empty body makes it a POST with "Content-Type:
//      application/x-www-form-urlencoded" and the charset of the body kind
//      (0 ISO-8859-1, 1 UTF-8, other none); otherwise it is a GET, whatever
//      the client's method.
//   3. With copy headers, only the request headers that describe what the
//      client wants and that mean the same to another server are copied:
//      Accept, Accept-Language and User-Agent (lower-cased names, values as
//      received). Never the client's credentials (Authorization, Cookie,
//      Proxy-Authorization) - they belong to this server and must not leak
//      to a third party -, never Host or the framing and hop-by-hop headers
//      (Content-Length, Transfer-Encoding, Connection, Expect ...) - the
//      client writes its own -, and never Range or the conditional headers:
//      the answer is always 200, so a partial (206) or empty (304) answer of
//      the target would reach the browser as a complete one.
//      The extra headers (given by the calling code) follow, in map order.
//   4. A failed request (no connection, a name that does not resolve, a
//      transfer error, a body over the cap) raises http_exception 404.
//   5. The answer is 200 whatever status the target gave (the web interface
//      reads the target's body in every case, and a 401 of an outside
//      service must not look like this server's own login challenge): the
//      status line, Date and "Connection: close" of this server, then the
//      target's headers in the order of their lower-cased names except
//      those starting with "access-control", the target's own Date,
//      Connection, Keep-Alive, Server, Content-Length and other hop-by-hop
//      headers (and its X-Content-Type-Options and Content-Disposition);
//      then "X-Content-Type-Options: nosniff", "Content-Security-Policy:
//      sandbox", "Content-Disposition: attachment" when the body is a page
//      (HTML, XHTML, SVG, XML, or no type at all), so that no relayed body
//      can act as a page of this server; "Content-Length" of the body
//      actually received, and the body.
//   With pass_status (the relays of the web interface to outside services
//   and the network speaker), the answer carries the target's own status
//   instead, so that the page can tell a result from an error body (a bad
//   key, an unknown id, a rate limit). Only statuses that cannot be taken
//   for this server's own are passed on: 401 and 407 (a login challenge of
//   the target would make the browser ask for this server's password) and
//   anything outside 200-599 become 502 Bad Gateway, a status without a
//   text of this server (http/status_text.h) the nearest of its class (200,
//   502 for a redirect not followed, 400, 502), and the target's
//   WWW-Authenticate and Set-Cookie headers are never relayed (its cookies
//   would be stored for this server).
//
//   With configured_service, the target's own host and port are a service
//   that the administrator configured (a speaker service, an online
//   service): connections to it are taken also when it lies on this
//   computer, and only the other hops are checked (http/http_query.h).
//
// Access checks are the caller's: a route that relays to a URL named by the
// client must check who asks and which targets it allows.
#include <map>
#include <string>

class http_request_context;

// What a relay copies, sends and answers (steps above).
struct proxy_options {
    bool copy_headers = false;
    bool append_query = false;
    // Not empty: the body of a POST (the client's own body, or one of the
    // caller's), of the charset kind body_kind.
    std::string body;
    int body_kind = 0;
    std::map<std::string, std::string> extra_headers;
    bool pass_status = false;
    bool configured_service = false;
};

void proxy_request(http_request_context& ctx, const std::string& target, const proxy_options& options);

// The status a relay with pass_status answers for the target's status.
int relayed_status(int target_status);

// The target with the request URI's query appended (step 1).
std::string proxy_target_with_query(const std::string& target, const std::string& request_uri);
