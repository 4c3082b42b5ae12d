/*
 * Appends one argument to the action's ordered list and returns the action so calls chain.
 */
#include "upnp/service_action.h"

service_action& service_action::add_argument(const std::string& name, int direction,
                                             const std::string& related_state_variable) {
    arguments.push_back({name, direction, related_state_variable});
    return *this;
}
