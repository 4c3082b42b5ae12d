#pragma once
// upnp_access: the access policy of the UPnP HTTP server
// (http/access_policy.h). Every right but open is the address right here:
// the client must be in the UPnP allowed-address list
// (security/upnp_allowed_ips), else it gets 403 with a sentence naming its
// address. The Host header may also carry network/forced_local_ip; it has
// no passwords, so no other name is ever admitted.
#include <string>
#include <vector>

#include "http/access_policy.h"
#include "upnp/upnp_element.h"

class upnp_access : public access_policy, public upnp_element {
public:
    explicit upnp_access(upnp_server* server) : upnp_element(server) {}

    std::vector<std::string> configured_host_names() const override;
    void check_rights(http_request_context& ctx, const route_access& access) override;
};
