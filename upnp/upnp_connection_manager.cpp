/*
 * Fills the ConnectionManager:1 service description and answers its actions. The constructor
 * registers the state variables first, then the actions, whose arguments refer to those variables
 * by name. process_action matches the action name against the three actions. Only GetProtocolInfo
 * puts values into the outputs; the other two leave them empty, and any other name is refused.
 */
#include "upnp/upnp_connection_manager.h"

#include "runtime/logger.h"
#include "upnp/upnp_constants.h"
#include "upnp/upnp_exception.h"

const char* const upnp_connection_manager::type_text = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char* const upnp_connection_manager::id_text = "urn:schemas-upnp-org:serviceId:ConnectionManager";
const char* const upnp_connection_manager::path_text = "ConnectionManager";
const char* const upnp_connection_manager::source_protocols =
    "http-get:*:*:*,http-get:*:video/*:*,http-get:*:audio/*:*,http-get:*:image/*:*";

upnp_connection_manager::upnp_connection_manager(upnp_server* server) : upnp_service(server) {
    using sv = state_variable;
    // The flag after the type marks an evented variable; here only SourceProtocolInfo,
    // SinkProtocolInfo and CurrentConnectionIDs are evented.
    add_state_variable("A_ARG_TYPE_ProtocolInfo", sv::type_string, false);
    // The list becomes the variable's allowed values in the description.
    add_state_variable("A_ARG_TYPE_ConnectionStatus", sv::type_string, false,
                       {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"});
    add_state_variable("A_ARG_TYPE_AVTransportID", sv::type_i4, false);
    add_state_variable("A_ARG_TYPE_RcsID", sv::type_i4, false);
    add_state_variable("A_ARG_TYPE_ConnectionID", sv::type_i4, false);
    add_state_variable("A_ARG_TYPE_ConnectionManager", sv::type_string, false);
    add_state_variable("SourceProtocolInfo", sv::type_string, true);
    add_state_variable("SinkProtocolInfo", sv::type_string, true);
    add_state_variable("A_ARG_TYPE_Direction", sv::type_string, false, {"Input", "Output"});
    add_state_variable("CurrentConnectionIDs", sv::type_string, true);

    const int in = service_argument::in;
    const int out = service_argument::out;
    // Each add_argument chains on the action just added; its third text names a state variable
    // registered above, by its exact spelling.
    add_action(upnp::action_get_current_connection_info)
        .add_argument("ConnectionID", in, "A_ARG_TYPE_ConnectionID")
        .add_argument("RcsID", out, "A_ARG_TYPE_RcsID")
        .add_argument("AVTransportID", out, "A_ARG_TYPE_AVTransportID")
        .add_argument("ProtocolInfo", out, "A_ARG_TYPE_ProtocolInfo")
        .add_argument("PeerConnectionManager", out, "A_ARG_TYPE_ConnectionManager")
        .add_argument("PeerConnectionID", out, "A_ARG_TYPE_ConnectionID")
        .add_argument("Direction", out, "A_ARG_TYPE_Direction")
        .add_argument("Status", out, "A_ARG_TYPE_ConnectionStatus");
    add_action(upnp::action_get_protocol_info)
        .add_argument(upnp::arg_source, out, "SourceProtocolInfo")
        .add_argument(upnp::arg_sink, out, "SinkProtocolInfo");
    add_action(upnp::action_get_current_connection_ids).add_argument("ConnectionIDs", out, "CurrentConnectionIDs");
}

// Events stop here, so the event thread stops calling event_variables before this object goes.
upnp_connection_manager::~upnp_connection_manager() { stop_events(); }

void upnp_connection_manager::process_action(const std::string&, const std::string& action, const argument_map&,
                                             argument_map& outputs) {
    // No connections are tracked, so the outputs are left empty.
    if (action == upnp::action_get_current_connection_info) return;
    if (action == upnp::action_get_protocol_info) {
        LOG_DEBUG << "Processing GetProtocolInfo request";
        // The fixed source list: HTTP GET for any type, then for video, audio and image types.
        outputs[upnp::arg_source] = source_protocols;
        // An empty sink list: no sink protocols are offered.
        outputs[upnp::arg_sink] = "";
        return;
    }
    if (action == upnp::action_get_current_connection_ids) return;
    // Names are compared case-sensitively; anything not matched above, including a differently
    // cased name, gets 401.
    throw upnp_exception(401);
}

// The variable name is ignored: one empty text serves every evented variable.
std::string upnp_connection_manager::event_variables(const std::string&) { return std::string(); }
