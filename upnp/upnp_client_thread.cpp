/*
 * Builds a connection worker that hands the state and socket to http_client_thread and keeps its
 * own copy of the Server token.
 */
#include "upnp/upnp_client_thread.h"

#include "http/http_server_state.h"
#include "http/http_socket.h"

upnp_client_thread::upnp_client_thread(std::string server_token, std::shared_ptr<http_server_state> state,
                                       std::unique_ptr<http_socket> socket)
    : http_client_thread(std::move(state), std::move(socket)), token_(std::move(server_token)) {}

upnp_client_thread::~upnp_client_thread() = default;
