#pragma once
// Free loopback ports, and the small socket and text helpers of the fake
// servers tests start.
#include <cstdint>
#include <string>
#include <vector>

namespace kr_test {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice).
// Another process may take it before the caller binds; callers that can
// should bind to port 0 themselves instead.
uint16_t free_port();
// A few such ports, as a server's list of ports to try in turn: one taken
// meanwhile by another test process (a client's source port, say) leaves
// the next.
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
