#include "host/server_context.h"

#include <cstdio>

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
