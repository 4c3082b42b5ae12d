#pragma once
// upnp_handler: the base of the handlers of the UPnP HTTP server. They
// mount at the server's root ("") and register routes that declare the
// address right (http/route_access.h); the server's access policy
// (upnp/upnp_access.h) checks it before the route runs: a client outside
// the UPnP allowed-address list (security/upnp_allowed_ips) gets 403 with
// a sentence naming its address ("Refused request from unallowed IP
// <address>" in the log).
#include <string>
#include <vector>

#include "http/handler.h"
#include "upnp/upnp_element.h"

class upnp_handler : public handler, public upnp_element {
public:
    explicit upnp_handler(upnp_server* server);
    ~upnp_handler() override;

    std::string root() const override;

protected:
    // A route of this handler whose target is process(); the entry added.
    handler_route& add_process_route(std::vector<handler_route>& routes, http_method method, const std::string& path,
                                     route_access access);
};
