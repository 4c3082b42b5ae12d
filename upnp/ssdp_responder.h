#pragma once
// ssdp_responder: the answers to one accepted M-SEARCH, waiting until their
// time comes. The SSDP listener keeps its responders in a bounded queue and
// sends the due ones itself, from its own socket (source port 1900), so no
// answer can outlive the listener or its socket; an answer that cannot go
// out at once is dropped, so that the listener never waits on a send.
//
// Which answers, by search target (ST), as UPnP Device Architecture 1.0
// and 1.1 ask: every answer's ST is the one searched for, except for
// "ssdp:all", which gets every target. U is the root device's uuid, D a
// device's:
//   "ssdp:all"          (upnp:rootdevice, uuid:U::upnp:rootdevice), then
//                       for every device (uuid:D, uuid:D), (its type,
//                       uuid:D::<type>) and each of its service types once
//                       (the MediaServer: 6 answers)
//   "upnp:rootdevice"   (upnp:rootdevice, uuid:U::upnp:rootdevice)
//   "uuid:<D>"          the device of that uuid: (uuid:D, uuid:D)
//   "urn:...:<type>:<v>" each device that is of that type or has a service
//                       of it, in version v or a higher one:
//                       (ST, uuid:D::<ST>)
//   anything else       nothing
// Comparisons are exact (case-sensitive).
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
// empty line. Its head (up to Expires) is the same for every answer sent
// within one second, its tail (from EXT) for every answer to one target:
// the listener keeps them (ssdp_answer_texts).
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_search.h"

namespace pt {
class ipmsgserver;
}
class ssdp_answer_texts;

class ssdp_responder {
public:
    using clock = std::chrono::steady_clock;

    // `quiet`: its searcher was a new sender (see ssdp_policy): its answers may
    // take the last quarter of the socket's send buffer.
    ssdp_responder(const ssdp_search& search, clock::time_point due, bool quiet = false);

    const ssdp_search& search() const { return search_; }
    clock::time_point due() const { return due_; }
    bool quiet() const { return quiet_; }

    // The (ST, USN) pairs that answer a search target, in sending order.
    static std::vector<std::pair<std::string, std::string>> matches(const ssdp_identity& identity,
                                                                    const std::string& st);
    // One answer datagram (see above): its head, made now, and its tail.
    static std::string answer(const ssdp_identity& identity, const std::string& st, const std::string& usn,
                              int max_age);
    static std::string answer_head(int max_age);
    static std::string answer_tail(const ssdp_identity& identity, const std::string& st, const std::string& usn);

    // Sends every answer of the search (the texts of the listener) from the
    // server's socket, none waiting for room in its send buffer. The first
    // answer that cannot go out at once (pt::ipmsgserver::send_now) ends
    // them: the number of answers not sent, and why in `reason` ("the
    // socket's send buffer is full", or the system's text). Any other
    // failure ends them too, with the warning "Error occured while
    // answering M-SEARCH. Error= <reason>" (0). 0 when all went out.
    // `datagram` is room for the bytes of one answer.
    int send(pt::ipmsgserver& server, ssdp_answer_texts& texts, std::string& datagram, std::string& reason) const;

private:
    ssdp_search search_;
    clock::time_point due_;
    bool quiet_;
};
