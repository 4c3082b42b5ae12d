#pragma once
// Who sends an update of the settings, for the rule that an update may not
// shut its sender out of the administration (configuration::apply_update).
// The web interface fills it from the request: the client address its
// access rules see, and those rules' own address check for the
// administration, asked with the list as the update would leave it.
#include <functional>
#include <string>

#include "utils/str_utils.h"

struct update_sender {
    // The client address as the sentence names it ("10.0.0.7").
    std::string address;
    // Whether the administration would still admit the sender with this
    // list of allowed addresses (security/config_allowed_ips).
    std::function<bool(const string_list& allowed)> admitted;
};
