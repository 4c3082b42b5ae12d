#pragma once
// ssdp_header: the header block of an SSDP datagram. Its first line is the
// start line "<method> <uri> HTTP/1.1"; every header line is
// "name: value" CR LF (http/header.h).
#include <string>

#include "http/header.h"

class ssdp_header : public header {
public:
    ssdp_header(const std::string& method, const std::string& uri);
    ~ssdp_header() override;

    bool accepts_headers() const override { return true; }

    // "NT: <nt>", or "NT: uuid:<uuid>" when nt is empty.
    void add_nt(const std::string& uuid, const std::string& nt);
    // "NTS: ssdp:alive" or "NTS: ssdp:byebye".
    void add_nts(bool alive);
    // "USN: uuid:<uuid>", followed by "::<nt>" when nt is not empty.
    void add_usn(const std::string& uuid, const std::string& nt);
};
