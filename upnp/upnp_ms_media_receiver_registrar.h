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
#include <map>
#include <string>

class upnp_ms_media_receiver_registrar {
public:
    using arguments = std::map<std::string, std::string>;

    // "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"
    static const char* const type_text;
    // "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar"
    static const char* const id_text;
    static const char* const path_text;  // "/MicrosoftMediaReceiverRegistrar"

    virtual ~upnp_ms_media_receiver_registrar() = default;

    // IsAuthorized and IsValidated: Result "1"; RegisterDevice: an empty
    // RegistrationRespMsg; any other action: upnp_exception(401).
    virtual void process_action(const std::string& profile, const std::string& action, const arguments& inputs,
                                arguments& outputs);
    virtual std::string event_variables(const std::string& variable);
};
