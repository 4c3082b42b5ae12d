/*
 * Builds the device's UDN by prefixing its uuid with upnp::uuid_prefix.
 */
#include "upnp/upnp_media_server.h"

#include "upnp/upnp_constants.h"

upnp_media_server::~upnp_media_server() = default;

std::string upnp_media_server::udn() const { return upnp::uuid_prefix + uuid(); }
