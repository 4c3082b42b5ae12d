#pragma once
// ssdp_message: one NOTIFY datagram of the announcer (no body).
//
// Alive, in this order:            Bye-bye:
//   NOTIFY * HTTP/1.1                NOTIFY * HTTP/1.1
//   Host: <group>:<port>             Host: <group>:<port>
//   Cache-Control: max-age=1800      NT: <nt>
//   Location: <description URL>      NTS: ssdp:byebye
//   NT: <nt>                         USN: <usn>
//   NTS: ssdp:alive
//   Server: Linux/<maj>.<min> UPnP/1.0 <token>
//   USN: <usn>
// each line ending in CR LF, then the empty line. An empty nt stands for the
// notification of the device's own uuid (NT and USN "uuid:<uuid>"); any
// other nt gives the USN "uuid:<uuid>::<nt>".
#include <memory>
#include <string>

#include "upnp/ssdp_header.h"

namespace pt {
class ipmessage;
}

class ssdp_message {
public:
    // host: the group with its port, "239.255.255.250:1900".
    static ssdp_message make_alive(const std::string& host, const std::string& uuid, const std::string& server_token,
                                   const std::string& location, const std::string& nt, int max_age = 1800);
    static ssdp_message make_byebye(const std::string& host, const std::string& uuid, const std::string& nt);

    // The whole datagram: the header block and the empty line.
    std::string text() const;
    const std::string& uuid() const { return uuid_; }

    // Sends the datagram through the socket. On failure logs the error
    // "Socket error when sending notify message. Error= <reason>" and
    // returns false.
    bool send(pt::ipmessage& socket) const;

private:
    ssdp_message(const std::string& uuid);

    std::shared_ptr<ssdp_header> header_;
    std::string body_;  // stays empty
    std::string uuid_;
};
