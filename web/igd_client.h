#pragma once
// igd_client: adds a port mapping on the home router (a UPnP internet
// gateway device) through MiniUPnPc 2.2.
//
// The router is found by SSDP discovery (answers awaited for
// discovery_delay_ms), and the first valid gateway of the answers is taken,
// which also gives this computer's address on the router's network. A
// client made with the gateway's root description (tests: a fake gateway
// on 127.0.0.1) skips the discovery.
//
// The mapping: any remote host, external port = internal port, protocol
// TCP, internal client = this computer's address on the router's network,
// enabled, the given description, lease duration 0 (permanent), through
// the gateway's WANIPConnection or WANPPPConnection service.
//
// Threads: any thread; every call does its own discovery. It blocks for
// the discovery time and the SOAP exchange. The web control server has one
// (web/web_context.h).
#include <string>

class igd_client {
public:
    static constexpr int discovery_delay_ms = 2000;

    // description_url: the gateway's root description; "" finds it by
    // discovery.
    explicit igd_client(const std::string& description_url = std::string()) : description_url_(description_url) {}

    // True when the gateway accepted the mapping; otherwise false with the
    // reason in `error`.
    bool add_port_mapping(int port, const std::string& description, std::string& error) const;

private:
    std::string description_url_;
};
