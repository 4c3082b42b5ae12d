/*
 * Builds the SSDP start line and the NT, NTS and USN lines from a device uuid and an optional
 * notification type.
 */
#include "upnp/ssdp_header.h"

#include "upnp/upnp_constants.h"

ssdp_header::ssdp_header(const std::string& method, const std::string& uri) {
    text_ = method + " " + uri + " HTTP/1.1\r\n";
}

ssdp_header::~ssdp_header() = default;

void ssdp_header::add_nt(const std::string& uuid, const std::string& nt) {
    // An empty nt announces the device itself by its uuid.
    add("NT", nt.empty() ? upnp::uuid_prefix + uuid : nt);
}

void ssdp_header::add_nts(bool alive) { add("NTS", alive ? "ssdp:alive" : "ssdp:byebye"); }

void ssdp_header::add_usn(const std::string& uuid, const std::string& nt) {
    std::string usn = upnp::uuid_prefix + uuid;
    if (!nt.empty()) usn += "::" + nt;
    add("USN", usn);
}
