#pragma once
// upnp_handler: the base of the handlers of the UPnP HTTP server. Every
// request first passes check_access (run as before_request by the worker):
// a client outside the UPnP allowed-address list
// (security/upnp_allowed_ips) gets its connection reset without an answer
// ("Refused request from unallowed IP <address>").
#include "http/handler.h"
#include "upnp/upnp_element.h"

class upnp_handler : public handler, public upnp_element {
public:
    explicit upnp_handler(upnp_server* server);
    ~upnp_handler() override;

    void before_request(http_request_context& ctx) override;
    // Raises http_invalid_ip_exception for a refused client.
    void check_access(http_request_context& ctx);
};
