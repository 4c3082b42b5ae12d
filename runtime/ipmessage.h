#pragma once
// pt::ipmessage: sends UDP datagrams to one peer (SSDP announcements and
// answers).
//
// The socket is made on the first send: SOCK_CLOEXEC, broadcasting enabled,
// then the sockopt hook (a multicast sender sets its interface there with
// psockmcastif, runtime/socket_lib.h). Errors raise a pt::estream without
// stream whose text names the peer with its port: "Couldn't create socket",
// "Couldn't enable broadcasts", "Couldn't write", each followed by ": " and
// the system's reason. The destructor closes the socket.
#include "runtime/ippeerinfo.h"
#include "runtime/unknown.h"

namespace pt {

class ipmessage : public unknown, public ippeerinfo {
public:
    ipmessage(ipaddress ip, int port);
    ~ipmessage() override;
    ipmessage(const ipmessage&) = delete;
    ipmessage& operator=(const ipmessage&) = delete;

    // Sends one datagram; returns the count sent.
    int send(const void* buf, int count);
    int send(const string& s) { return send(s.c_str(), s.length()); }

    // The socket, -1 until the first send.
    int get_handle() const { return handle_; }

protected:
    // Called once with the new socket before the first datagram; does
    // nothing here.
    virtual void sockopt(int socket);

private:
    [[noreturn]] void fail(const char* op, int err);

    int handle_ = -1;
};

}  // namespace pt
