#include "upnp/upnp_handler.h"

#include "http/access_control.h"
#include "http/http_invalid_ip_exception.h"
#include "upnp/upnp_server.h"

upnp_handler::upnp_handler(upnp_server* server) : upnp_element(server) {}

upnp_handler::~upnp_handler() = default;

void upnp_handler::before_request(http_request_context& ctx) { check_access(ctx); }

void upnp_handler::check_access(http_request_context& ctx) {
    if (!check_server()) throw http_invalid_ip_exception();
    check_client_ip(ctx, *server_->allowed_ips());
}
