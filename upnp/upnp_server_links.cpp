/*
 * Forwards each didl_links request to the UPnP server given at construction, passing uuid,
 * profile, kind and object through unchanged. With a null server, every URL getter returns an
 * empty string, logs_didl reports false and log_didl does nothing.
 */
#include "upnp/upnp_server_links.h"

#include "sdk/didl_logging.h"
#include "upnp/upnp_server.h"

std::string upnp_server_links::get_resource_url(const std::string& uuid, const std::string& profile,
                                                const didl_object& object) const {
    return server_ ? server_->get_resource_url(uuid, profile, object) : std::string();
}

std::string upnp_server_links::get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                                 const didl_object& object) const {
    return server_ ? server_->get_thumbnail_url(uuid, profile, object) : std::string();
}

std::string upnp_server_links::get_subtitle_url(const std::string& uuid, const std::string& profile, int kind,
                                                const didl_object& object) const {
    return server_ ? server_->get_subtitle_url(uuid, profile, kind, object) : std::string();
}

// Both conditions are needed: the global DIDL logging switch alone would report logging on while
// log_didl, lacking a server, would drop the text.
bool upnp_server_links::logs_didl() const { return server_ != nullptr && didl_logging_enabled(); }

void upnp_server_links::log_didl(const std::string& text) const {
    if (server_) server_->log_didl(text);
}
