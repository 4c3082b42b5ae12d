#pragma once
// A network namespace of the test's own in which this computer has a
// network address besides loopback, as it has at home: `address`
// (10.99.0.1/24) on one end of a veth pair whose other end stays in the
// namespace without an address. Nothing can leave it.
//
// The constructor moves the calling thread into it, and with it every
// thread started from then on (the servers a test starts after it); the
// destructor moves the calling thread back, so that later tests of the same
// process find the namespace they began in. Threads started before (parked
// workers of earlier tests of the process) stay where they were.
//
// Clients on this computer connect from `address` (raw_connection::connect
// with that source); services of this computer listen on it
// (scripted_responder with that address).
#include <string>

namespace kr_test {

class own_network_namespace {
public:
    static constexpr const char* address = "10.99.0.1";

    own_network_namespace();
    ~own_network_namespace();
    own_network_namespace(const own_network_namespace&) = delete;
    own_network_namespace& operator=(const own_network_namespace&) = delete;

    // "" when the namespace is in place, else what failed.
    const std::string& failure() const { return failure_; }
    // One more address of the segment (10.99.0.x) on the same end, for a
    // test that needs other hosts: connections from it come from it.
    bool add_address(const std::string& other);

private:
    int home_ = -1;
    bool entered_ = false;
    std::string failure_;
};

}  // namespace kr_test
