#include "host/server_context.h"

#include <cstdio>

#include "web/http_korvelandine_server.h"

server_context::~server_context() {
    // Servers still recorded here were not stopped by the host: stopping them
    // now would touch statics that are already destroyed. Say so and leave
    // them to the end of the process.
    if (!empty()) std::fputs("server_context: servers left running at exit\n", stderr);
}

server_context& server_context::instance() {
    static server_context context;
    return context;
}

int server_context::config_port() const { return control != nullptr ? control->get_port() : 0; }
