#include "web/http_korvelandine_server.h"

#include "http/http_socket.h"
#include "web/korvelandine_client_thread.h"

http_korvelandine_server::http_korvelandine_server(const http_server_settings& settings)
    : http_server("Browsing", settings) {}

http_korvelandine_server::~http_korvelandine_server() {
    signal();
    waitfor();
}

void http_korvelandine_server::create_client_thread(std::unique_ptr<http_socket> socket) {
    auto* worker = new korvelandine_client_thread(state(), std::move(socket));
    worker->start();
}
