/*
 * Defines the worker's Server token and turns request logging on by clearing quiet_ after the base
 * constructor has run.
 */
#include "web/korvelandine_client_thread.h"

#include "http/http_socket.h"

const char* const korvelandine_client_thread::product_token = "Korvelandine";

korvelandine_client_thread::korvelandine_client_thread(std::shared_ptr<http_server_state> state,
                                                       std::unique_ptr<http_socket> socket)
    : http_client_thread(std::move(state), std::move(socket)) {
    quiet_ = false;
}
