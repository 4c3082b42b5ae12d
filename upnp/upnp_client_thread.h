#pragma once
// upnp_client_thread: the worker of one connection of the UPnP HTTP server.
// The answers it writes itself (400, 404, errors) carry the UPnP server's
// Server token, which it keeps a copy of; requests are logged at debug
// level only.
#include <string>

#include "http/http_client_thread.h"

class upnp_client_thread : public http_client_thread {
public:
    upnp_client_thread(std::string server_token, std::shared_ptr<http_server_state> state,
                       std::unique_ptr<http_socket> socket);
    ~upnp_client_thread() override;

    std::string server_token() override { return token_; }

private:
    const std::string token_;
};
