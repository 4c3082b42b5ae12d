#pragma once
// handler_sonos: "/sonos", a relay from the web interface to the HTTP
// service of the network speakers at player/sonos_url. Every request whose
// path starts with "/sonos" (any method) is relayed as a GET without its
// body, with its query string and the harmless request headers (never the
// browser's credentials or cookies); the speaker service's status, headers
// (less the access-control ones) and body come back (http/request_proxy.h).
//
// Address: the configured address, then the rest of the request path after
// "/sonos" with one "/" between them:
//   GET /sonos/zones?x=1  ->  <address>/zones?x=1
//   GET /sonos            ->  <address>
//   GET /sonosfoo         ->  <address>/foo
// The separator keeps the request path out of the address's host part
// ("/sonos@other.host/x" stays a path on the speaker service), and a target
// whose scheme, host or port differs from the configured address's is
// refused with 404 all the same.
//
// Answers: no address configured 500; the service unreachable 404.
// Access: the browsing rules with a password as configured
// (web/web_access.h); a request from a page of another site 403.
#include <string>
#include <vector>

#include "web/web_handler.h"

class handler_sonos : public web_handler {
public:
    explicit handler_sonos(web_context& context) : web_handler(context) {}

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void forward(http_request_context& ctx);

    // The relay target for the configured address and the request path's
    // rest after the root (above); "" when the joined address would leave
    // the configured service.
    static std::string target_address(const std::string& base, const std::string& rest);
};
