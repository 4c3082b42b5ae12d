#pragma once
// upnp_connection_manager: the ConnectionManager:1 service of the
// MediaServer device. It serves over HTTP GET only and tracks no
// connections: GetProtocolInfo answers a fixed list of source protocols and
// an empty sink; GetCurrentConnectionInfo and GetCurrentConnectionIDs answer
// an empty response. Its evented variables (SourceProtocolInfo,
// SinkProtocolInfo, CurrentConnectionIDs) are sent as empty texts. Any
// thread; no state of its own.
#include <string>

#include "upnp/upnp_service.h"

class upnp_connection_manager : public upnp_service {
public:
    static const char* const type_text;  // "urn:schemas-upnp-org:service:ConnectionManager:1"
    static const char* const id_text;    // "urn:schemas-upnp-org:serviceId:ConnectionManager"
    static const char* const path_text;  // "ConnectionManager"
    // "http-get:*:*:*,http-get:*:video/*:*,http-get:*:audio/*:*,http-get:*:image/*:*"
    static const char* const source_protocols;

    explicit upnp_connection_manager(upnp_server* server);
    ~upnp_connection_manager() override;

    std::string service_type() const override { return type_text; }
    std::string service_id() const override { return id_text; }
    std::string path_name() const override { return path_text; }

    // Throws upnp_exception(401) for an action other than the three.
    void process_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                        argument_map& outputs) override;
    std::string event_variables(const std::string& variable) override;
};
