#pragma once
// The DIDL-Lite writer's addresses (didl_links) from a UPnP server's URL
// builders: the host text of its HTTP server, the device uuid, the client
// profile and the object. Without a server every address is "" and nothing
// is logged. Any thread (the server's builders read an immutable snapshot).
#include "upnp/didl_links.h"

class upnp_server;

class upnp_server_links : public didl_links {
public:
    explicit upnp_server_links(const upnp_server* server) : server_(server) {}

    std::string get_resource_url(const std::string& uuid, const std::string& profile,
                                 const didl_object& object) const override;
    std::string get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                  const didl_object& object) const override;
    std::string get_subtitle_url(const std::string& uuid, const std::string& profile, int kind,
                                 const didl_object& object) const override;
    void log_didl(const std::string& text) const override;
    bool logs_didl() const override;

private:
    const upnp_server* server_;
};
