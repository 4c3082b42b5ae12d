#pragma once
// http_korvelandine_server: the web control server, an http_server named
// "Browsing". Its workers (korvelandine_client_thread) write the product
// token "Korvelandine" in the Server header of their own answers (errors,
// the 404 of an unmatched request) and log each request at verbose level;
// the JSON and file answers of the handlers carry no Server header.
//
// Its handlers, made by the constructor in this order (the order in which
// their routes are tried):
//   1. handler_files    mount "/", default document "index.html": the web
//                       interface's files, for requests no route took
//   2. handler_control  "/control"
//   3. handler_browse   "/browse"
// and, in these places once they are built: handler_playlist (""),
// handler_contents (""), handler_player ("/player"), handler_moviedb
// ("/moviedb"), handler_sonos ("/sonos"), handler_utils ("/utils").
//
// The host binds it to the first free port of network/http_config_ports
// (a failed bind is fatal), then starts its thread; the bound port is
// get_port(). Stopping it (signal and wait, or the destructor) ends its
// workers in bounded time; once there is a local audio player, it is
// stopped first, since it may hold long-poll connections of this server.
#include "http/http_server.h"

class web_operations;

class http_korvelandine_server : public http_server {
public:
    explicit http_korvelandine_server(web_operations& ops,
                                      const http_server_settings& settings = http_server_settings());
    ~http_korvelandine_server() override;

protected:
    void create_client_thread(std::unique_ptr<http_socket> socket) override;
};
