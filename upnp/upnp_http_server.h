#pragma once
// upnp_http_server: the HTTP server of the UPnP side, named "UPNP". Its
// handlers, in order: the device description (handler_description), one
// service handler per service path name of the devices (handler_service:
// ConnectionManager, ContentDirectory, MicrosoftMediaReceiverRegistrar, in
// the devices' service order), then what the UPnP server's handler
// factories make (the downloads). Their routes declare the address right,
// which the server's policy (upnp/upnp_access.h) checks. Each connection
// gets an autofree upnp_client_thread.
#include <string>

#include "http/http_server.h"
#include "upnp/upnp_element.h"

class upnp_http_server : public http_server, public upnp_element {
public:
    upnp_http_server(upnp_server* server, const http_server_settings& settings);
    ~upnp_http_server() override;

protected:
    void create_client_thread(std::unique_ptr<http_socket> socket) override;

private:
    const std::string token_;
};
