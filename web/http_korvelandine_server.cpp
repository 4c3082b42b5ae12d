#include "web/http_korvelandine_server.h"

#include "http/http_socket.h"
#include "web/handler_browse.h"
#include "web/handler_contents.h"
#include "web/handler_control.h"
#include "web/handler_files.h"
#include "web/korvelandine_client_thread.h"

http_korvelandine_server::http_korvelandine_server(web_operations& ops, const http_server_settings& settings)
    : http_server("Browsing", settings) {
    add_handler(std::make_unique<handler_files>("/", "index.html"));
    add_handler(std::make_unique<handler_control>(ops));
    add_handler(std::make_unique<handler_browse>(ops));
    // playlist
    add_handler(std::make_unique<handler_contents>(ops));
    // player, moviedb, sonos, utils
}

http_korvelandine_server::~http_korvelandine_server() {
    // The local audio player is stopped here, before the workers.
    signal();
    waitfor();
}

void http_korvelandine_server::create_client_thread(std::unique_ptr<http_socket> socket) {
    auto* worker = new korvelandine_client_thread(state(), std::move(socket));
    worker->start();
}
