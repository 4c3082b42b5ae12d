#pragma once
// ssdp_responder: the answers to one accepted M-SEARCH, waiting until their
// time comes. The SSDP listener keeps its responders in a bounded queue and
// sends the due ones itself, from its own socket (source port 1900), so no
// answer can outlive the listener or its socket.
//
// Which answers, by search target (ST) U being the root device's uuid:
//   "ssdp:all"          every device: root, uuid, device type, services (6)
//   "upnp:rootdevice"   (upnp:rootdevice, uuid:U::upnp:rootdevice) and
//                       (uuid:U, uuid:U)
//   "uuid:<D>"          the device whose uuid is D: its type and services
//   "urn:..."           a device of that type (type and services), or each
//                       service of that type
//   anything else       nothing
// The USN of a device or service answer is "uuid:<device uuid>::<type>".
//
// One answer datagram:
//   HTTP/1.1 200 OK
//   Date: <now>
//   Connection: close
//   Cache-Control: private, max-age=1800
//   Expires: <now + 1800 s>
//   EXT:
//   Location: <description URL>
//   Server: Linux/<maj>.<min> UPnP/1.0 <token>
//   ST: <st>
//   USN: <usn>
// (each line ends in CR LF, "EXT" has an empty value: "EXT: "), then the
// empty line.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_search.h"

namespace pt {
class ipmsgserver;
}

class ssdp_responder {
public:
    using clock = std::chrono::steady_clock;

    ssdp_responder(const ssdp_search& search, clock::time_point due);

    const ssdp_search& search() const { return search_; }
    clock::time_point due() const { return due_; }

    // The (ST, USN) pairs that answer a search target, in sending order.
    static std::vector<std::pair<std::string, std::string>> matches(const ssdp_identity& identity,
                                                                    const std::string& st);
    // One answer datagram (see above).
    static std::string answer(const ssdp_identity& identity, const std::string& st, const std::string& usn,
                              int max_age);

    // Sends every answer of the search from the server's socket. The first
    // failure ends them: warning "Error occured while answering M-SEARCH.
    // Error= <reason>", false.
    bool send(pt::ipmsgserver& server, const ssdp_identity& identity, int max_age) const;

private:
    ssdp_search search_;
    clock::time_point due_;
};
