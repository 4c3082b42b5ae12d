#pragma once
// pt::ippeerinfo: an address, a host name and a port: the peer of a socket
// stream or datagram sender, or one listening address of a socket server.
#include "runtime/ipaddress.h"
#include "runtime/noncopyable.h"
#include "runtime/string.h"

namespace pt {

class ippeerinfo : private noncopyable {
public:
    ippeerinfo() = default;
    ippeerinfo(ipaddress ip, const string& host, int port) : ip_(ip), host_(host), port_(port) {}

    // The address; when it is ipnone and a host is set, the host is resolved
    // (blocking) and the result kept. A host that cannot be resolved raises
    // a pt::estream (no stream) with code 2 and "Host not found [<host>]".
    ipaddress get_ip();
    const string& get_host() const { return host_; }
    int get_port() const { return port_; }

    void set_ip(ipaddress ip) { ip_ = ip; }
    void set_host(const string& host) { host_ = host; }
    void set_port(int port) { port_ = port; }

    // The host when one is set, else "*" for ipany, "-" for ipnone, else the
    // dotted address; then ":" and the port when showport is set and the
    // port is not 0.
    string asstring(bool showport) const;

    // ipnone, no host, port 0.
    void clear();

protected:
    ipaddress ip_ = ipnone;
    string host_;
    int port_ = 0;
};

}  // namespace pt
