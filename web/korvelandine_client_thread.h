#pragma once
// The worker of the web control server: Server token "Korvelandine", each
// request logged at verbose level.
#include "http/http_client_thread.h"

class korvelandine_client_thread : public http_client_thread {
public:
    static const char* const product_token;  // "Korvelandine"

    korvelandine_client_thread(std::shared_ptr<http_server_state> state, std::unique_ptr<http_socket> socket);

    std::string server_token() override { return product_token; }
};
