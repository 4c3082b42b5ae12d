/*
 * Assembles the UPnP HTTP server: the description handler, one service handler per distinct
 * service path, then factory-made handlers, under the UPnP access policy. Each accepted socket
 * gets its own started worker thread, which carries the server token read at construction.
 */
#include "upnp/upnp_http_server.h"

#include <set>

#include "http/http_socket.h"
#include "upnp/handler_description.h"
#include "upnp/handler_service.h"
#include "upnp/upnp_access.h"
#include "upnp/upnp_client_thread.h"
#include "upnp/upnp_server.h"

upnp_http_server::upnp_http_server(upnp_server* server, const http_server_settings& settings)
    : http_server("UPNP", settings), upnp_element(server), token_(server->get_server_token()) {
    add_handler(std::make_unique<handler_description>(server));
    std::set<std::string> paths;
    for (const auto& device : server->devices()) {
        for (const auto& service : device->services()) {
            // insert().second is false for a path already seen, so services sharing a path get one
            // handler, made at the path's first appearance.
            if (paths.insert(service->path_name()).second) {
                add_handler(std::make_unique<handler_service>(server, service->path_name()));
            }
        }
    }
    for (const auto& factory : server->handler_factories()) {
        // A factory may return null; that handler is then left out.
        if (auto h = factory(server)) add_handler(std::move(h));
    }
    set_access_policy(std::make_unique<upnp_access>(server));
}

upnp_http_server::~upnp_http_server() {
    signal();
    waitfor();
}

void upnp_http_server::create_client_thread(std::unique_ptr<http_socket> socket) {
    auto* worker = new upnp_client_thread(token_, state(), std::move(socket));
    worker->start();
}
