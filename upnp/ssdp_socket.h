#pragma once
// ssdp_socket: the sender of the announcer's multicast datagrams: a UDP
// socket aimed at the SSDP group whose multicast interface is the announced
// address, so that announcements leave through the interface whose address
// they carry. The system's defaults stay: time-to-live 1 (one network) and
// loopback on (our own listener drops its NOTIFYs). One is made per cycle.
#include "runtime/ipmessage.h"

class ssdp_socket : public pt::ipmessage {
public:
    ssdp_socket(pt::ipaddress group, int port, pt::ipaddress interface_address);
    ~ssdp_socket() override;

protected:
    // Sets IP_MULTICAST_IF; a refusal raises a pt::estream (the send fails).
    void sockopt(int socket) override;

private:
    pt::ipaddress interface_address_;
};
