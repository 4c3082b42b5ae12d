#pragma once
// upnp_connection_manager: the ConnectionManager:1 service of the
// MediaServer device. It serves over HTTP GET only and tracks no
// connections: GetProtocolInfo answers a fixed list of source protocols and
// an empty sink; GetCurrentConnectionInfo and GetCurrentConnectionIDs answer
// an empty response. Its evented variables (SourceProtocolInfo,
// SinkProtocolInfo, CurrentConnectionIDs) are sent as empty texts. Any
// thread; no state.
#include <map>
#include <string>

class upnp_connection_manager {
public:
    using arguments = std::map<std::string, std::string>;

    static const char* const type_text;  // "urn:schemas-upnp-org:service:ConnectionManager:1"
    static const char* const id_text;    // "urn:schemas-upnp-org:serviceId:ConnectionManager"
    static const char* const path_text;  // "/ConnectionManager"
    // "http-get:*:*:*,http-get:*:video/*:*,http-get:*:audio/*:*,http-get:*:image/*:*"
    static const char* const source_protocols;

    virtual ~upnp_connection_manager() = default;

    // Throws upnp_exception(401) for an action other than the three.
    virtual void process_action(const std::string& profile, const std::string& action, const arguments& inputs,
                                arguments& outputs);
    virtual std::string event_variables(const std::string& variable);
};
