#include "upnp/upnp_connection_manager.h"

#include "runtime/logger.h"
#include "upnp/upnp_exception.h"

const char* const upnp_connection_manager::type_text = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char* const upnp_connection_manager::id_text = "urn:schemas-upnp-org:serviceId:ConnectionManager";
const char* const upnp_connection_manager::path_text = "/ConnectionManager";
const char* const upnp_connection_manager::source_protocols =
    "http-get:*:*:*,http-get:*:video/*:*,http-get:*:audio/*:*,http-get:*:image/*:*";

void upnp_connection_manager::process_action(const std::string&, const std::string& action, const arguments&,
                                             arguments& outputs) {
    if (action == "GetCurrentConnectionInfo") return;
    if (action == "GetProtocolInfo") {
        LOG_DEBUG << "Processing GetProtocolInfo request";
        outputs["Source"] = source_protocols;
        outputs["Sink"] = "";
        return;
    }
    if (action == "GetCurrentConnectionIDs") return;
    throw upnp_exception(401);
}

std::string upnp_connection_manager::event_variables(const std::string&) { return std::string(); }
