#pragma once
// Free loopback ports for tests that start servers.
#include <cstdint>

namespace kr_test {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice).
// Another process may take it before the caller binds; callers that can
// should bind to port 0 themselves instead.
uint16_t free_port();

// A TCP socket listening on 127.0.0.1 at a port the kernel picked; the port
// goes to *port. -1 when it cannot be made.
int listen_loopback(uint16_t* port, int backlog = 64);

}  // namespace kr_test
