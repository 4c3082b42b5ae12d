/*
 * Gives UPnP handlers an empty root and a helper that appends a route whose callback runs this
 * handler's own process(), with the declared access right.
 */
#include "upnp/upnp_handler.h"

upnp_handler::upnp_handler(upnp_server* server) : upnp_element(server) {}

upnp_handler::~upnp_handler() = default;

std::string upnp_handler::root() const { return std::string(); }

handler_route& upnp_handler::add_process_route(std::vector<handler_route>& routes, http_method method,
                                               const std::string& path, route_access access) {
    return routes.emplace_back(
        method, path, [this](http_request_context& ctx) { process(ctx); }, this, access);
}
