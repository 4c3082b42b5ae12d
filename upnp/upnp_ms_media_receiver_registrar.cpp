#include "upnp/upnp_ms_media_receiver_registrar.h"

#include "upnp/upnp_exception.h"

const char* const upnp_ms_media_receiver_registrar::type_text =
    "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
const char* const upnp_ms_media_receiver_registrar::id_text =
    "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar";
const char* const upnp_ms_media_receiver_registrar::path_text = "/MicrosoftMediaReceiverRegistrar";

void upnp_ms_media_receiver_registrar::process_action(const std::string&, const std::string& action,
                                                      const arguments&, arguments& outputs) {
    if (action == "IsAuthorized" || action == "IsValidated") {
        outputs["Result"] = "1";
    } else if (action == "RegisterDevice") {
        outputs["RegistrationRespMsg"] = "";
    } else {
        throw upnp_exception(401);
    }
}

std::string upnp_ms_media_receiver_registrar::event_variables(const std::string&) { return std::string(); }
