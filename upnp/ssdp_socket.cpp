/*
 * Points the announcer socket's outgoing multicast at the announced address, through the sockopt
 * hook of pt::ipmessage.
 */
#include "upnp/ssdp_socket.h"

#include <cerrno>

#include "runtime/estream.h"
#include "runtime/socket_lib.h"

ssdp_socket::ssdp_socket(pt::ipaddress group, int port, pt::ipaddress interface_address)
    : pt::ipmessage(group, port), interface_address_(interface_address) {}

ssdp_socket::~ssdp_socket() = default;

void ssdp_socket::sockopt(int socket) {
    if (!pt::psockmcastif(socket, interface_address_)) {
        // errno is saved at once, before building the message can change it.
        const int err = errno;
        throw new pt::estream(nullptr, err, pt::sockerrtext("Couldn't set the multicast interface", err));
    }
}
