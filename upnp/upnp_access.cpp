/*
 * Supplies the UPnP HTTP server's extra Host name and its address check.
 */
#include "upnp/upnp_access.h"

#include "http/access_control.h"
#include "http/http_invalid_ip_exception.h"
#include "sdk/configuration.h"
#include "upnp/upnp_server.h"

std::vector<std::string> upnp_access::configured_host_names() const {
    const std::string forced = configuration::get()->network.forced_local_ip;
    // No forced address means no extra Host name.
    if (forced.empty()) return {};
    return {forced};
}

void upnp_access::check_rights(http_request_context& ctx, const route_access& access) {
    if (access.right == route_right::open) return;
    // When check_server() fails, the request is refused before allowed_ips() is read.
    if (!check_server()) throw http_invalid_ip_exception();
    check_client_ip(ctx, *server_->allowed_ips());
}
