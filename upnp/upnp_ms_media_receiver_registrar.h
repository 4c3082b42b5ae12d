#pragma once
// upnp_ms_media_receiver_registrar: the X_MS_MediaReceiverRegistrar:1
// service that Microsoft's media receivers (game consoles, media extenders)
// ask before they browse. It keeps no state: every device is authorised and
// validated, every registration accepted.
//
// This is no access check: answering "1" to everyone is what lets those
// receivers work at all. Who may use the UPnP side is decided by the
// address allow-list (security/upnp_allowed_ips), checked by every UPnP
// handler before a request reaches a service.
//
// Its evented update ids are sent as empty texts. Any thread.
#include <string>

#include "upnp/upnp_service.h"

class upnp_ms_media_receiver_registrar : public upnp_service {
public:
    // "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"
    static const char* const type_text;
    // "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar"
    static const char* const id_text;
    static const char* const path_text;  // "MicrosoftMediaReceiverRegistrar"

    explicit upnp_ms_media_receiver_registrar(upnp_server* server);
    ~upnp_ms_media_receiver_registrar() override;

    std::string service_type() const override { return type_text; }
    std::string service_id() const override { return id_text; }
    std::string path_name() const override { return path_text; }

    // IsAuthorized and IsValidated: Result "1"; RegisterDevice: an empty
    // RegistrationRespMsg; any other action: upnp_exception(401).
    void process_action(const std::string& profile, const std::string& action, const argument_map& inputs,
                        argument_map& outputs) override;
    std::string event_variables(const std::string& variable) override;
};
