#pragma once
// Free ports, and the small socket and text helpers of the fake
// servers tests start.
#include <cstdint>
#include <string>
#include <vector>

namespace kr_test {

// Ports for the servers that tests start, and for addresses where nobody
// listens. A port picked here is free now (TCP and UDP, every address), is
// one the kernel never picks by itself (neither for a socket bound to port 0
// nor as the source port of a connection), and no other test process of the
// run is given it while this process lives: so it is still free when the
// caller binds it later, however many tests run side by side, and stays
// unused when the caller binds nothing.
uint16_t free_port();
// `count` such ports in a row (at most 64), for a server given a range of
// ports; the first of them.
uint16_t free_ports_in_a_row(int count);
// A few such ports, as a server's list of ports to try in turn.
std::vector<std::string> free_ports(int count = 4);

// A TCP socket listening on 127.0.0.1 at a port the kernel picked; the port
// goes to *port. -1 when it cannot be made.
int listen_loopback(uint16_t* port, int backlog = 64);
// The same on another local IPv4 address.
int listen_on(const std::string& address, uint16_t* port, int backlog = 64);

// Sends all the bytes (again after EINTR); stops quietly when the peer is
// gone.
void send_all(int fd, const std::string& data);

// ASCII lower case (header names).
std::string lower(std::string s);

}  // namespace kr_test
