#pragma once
// A UPnP server for tests: forced to 127.0.0.1, its HTTP server on a free
// port range, SSDP on a private UDP port (ctest runs tests in parallel in one
// namespace) with no delays.
#include <memory>
#include <string>

#include "tests/support/ports.h"
#include "tests/upnp/udp_test_socket.h"
#include "upnp/upnp_server.h"

namespace kr_test {

// alive_interval_ms: how often it announces itself; *ssdp_port gets the
// SSDP port when given.
inline std::unique_ptr<upnp_server> make_test_upnp_server(int alive_interval_ms = 60000, int* ssdp_port = nullptr) {
    auto server = std::make_unique<upnp_server>();
    server->set_forced_address("127.0.0.1");
    const int first = free_ports_in_a_row(21);
    server->set_upnp_ports({std::to_string(first) + "-" + std::to_string(first + 20)});
    ssdp_settings ssdp;
    ssdp.port = free_udp_port();
    ssdp.message_gap_ms = 0;
    ssdp.first_alive_delay_ms = 10;
    ssdp.alive_interval_ms = alive_interval_ms;
    ssdp.answer_delay_ms = [](int) { return 0; };
    server->set_ssdp_settings(ssdp);
    if (ssdp_port != nullptr) *ssdp_port = ssdp.port;
    return server;
}

}  // namespace kr_test
