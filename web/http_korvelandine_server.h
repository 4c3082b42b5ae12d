#pragma once
// http_korvelandine_server: the web control server, an http_server named
// "Browsing". Its workers (korvelandine_client_thread) write the product
// token "Korvelandine" in the Server header of their own answers and log
// each request at verbose level.
//
// The web handlers are appended by the host in this order: files (mount
// "/", default document "index.html"), control, browse, playlist, contents,
// player, moviedb, sonos, utils. The host binds the server to
// network/http_config_ports split at ";" and treats a failed bind as fatal.
#include "http/http_server.h"

class http_korvelandine_server : public http_server {
public:
    explicit http_korvelandine_server(const http_server_settings& settings = http_server_settings());
    ~http_korvelandine_server() override;

protected:
    void create_client_thread(std::unique_ptr<http_socket> socket) override;
};
