/*
 * Declares the registrar's state variables and three actions, and answers each action with fixed
 * values: authorised and validated results of "1", an empty registration response, and error 401
 * for any other name. Nothing is stored between calls, so an answer depends only on the action
 * name.
 */
#include "upnp/upnp_ms_media_receiver_registrar.h"

#include "upnp/upnp_constants.h"
#include "upnp/upnp_exception.h"

const char* const upnp_ms_media_receiver_registrar::type_text =
    "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
const char* const upnp_ms_media_receiver_registrar::id_text = "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar";
const char* const upnp_ms_media_receiver_registrar::path_text = "MicrosoftMediaReceiverRegistrar";

upnp_ms_media_receiver_registrar::upnp_ms_media_receiver_registrar(upnp_server* server) : upnp_service(server) {
    using sv = state_variable;
    // The A_ARG_TYPE variables only type the action arguments and are passed false; the four
    // update ids are passed true, making them the evented ones.
    add_state_variable("A_ARG_TYPE_DeviceID", sv::type_string, false);
    add_state_variable("A_ARG_TYPE_Result", sv::type_int, false);
    add_state_variable("A_ARG_TYPE_RegistrationReqMsg", sv::type_bin_base64, false);
    add_state_variable("A_ARG_TYPE_RegistrationRespMsg", sv::type_bin_base64, false);
    add_state_variable("AuthorizationGrantedUpdateID", sv::type_ui4, true);
    add_state_variable("AuthorizationDeniedUpdateID", sv::type_ui4, true);
    add_state_variable("ValidationSucceededUpdateID", sv::type_ui4, true);
    add_state_variable("ValidationRevokedUpdateID", sv::type_ui4, true);

    const int in = service_argument::in;
    const int out = service_argument::out;
    // Each argument is tied by name to a state variable declared above; each add_argument call
    // returns the action, so the next argument chains onto it.
    add_action(upnp::action_is_authorized)
        .add_argument("DeviceID", in, "A_ARG_TYPE_DeviceID")
        .add_argument(upnp::arg_is_authorized_result, out, "A_ARG_TYPE_Result");
    add_action(upnp::action_register_device)
        .add_argument(upnp::arg_registration_req_msg, in, "A_ARG_TYPE_RegistrationReqMsg")
        .add_argument(upnp::arg_registration_resp_msg, out, "A_ARG_TYPE_RegistrationRespMsg");
    add_action(upnp::action_is_validated)
        .add_argument("DeviceID", in, "A_ARG_TYPE_DeviceID")
        .add_argument(upnp::arg_is_validated_result, out, "A_ARG_TYPE_Result");
}

// Events are stopped while this object is still whole, since the event thread builds property sets
// from the service when jobs fall due.
upnp_ms_media_receiver_registrar::~upnp_ms_media_receiver_registrar() { stop_events(); }

void upnp_ms_media_receiver_registrar::process_action(const std::string&, const std::string& action,
                                                      const argument_map&, argument_map& outputs) {
    if (action == upnp::action_is_authorized) {
        outputs[upnp::arg_is_authorized_result] = "1";
    } else if (action == upnp::action_register_device) {
        outputs[upnp::arg_registration_resp_msg] = "";
    } else if (action == upnp::action_is_validated) {
        outputs[upnp::arg_is_validated_result] = "1";
    } else {
        // An unknown action name: the SOAP handler turns this into a fault with code 401.
        throw upnp_exception(401);
    }
}

// Every evented variable is reported as an empty text, whatever its name.
std::string upnp_ms_media_receiver_registrar::event_variables(const std::string&) { return std::string(); }
