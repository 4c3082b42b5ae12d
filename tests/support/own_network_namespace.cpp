/*
 * Moves the calling thread into a new network namespace and builds the veth pair there with the ip
 * tool. Whatever fails is kept in failure_, which stays empty on success. add_address works only
 * after a full setup. The destructor sends the thread back through the descriptor opened first.
 */
#include "tests/support/own_network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kr_test {

own_network_namespace::own_network_namespace() {
    // Opened before unshare, so it refers to the namespace left behind.
    home_ = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        failure_ = std::string("cannot open this namespace: ") + std::strerror(errno);
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        failure_ = std::string("unshare: ") + std::strerror(errno) + " (scripts/test.sh runs the tests where it works)";
        return;
    }
    // Set before the ip setup, so the destructor returns even when the setup fails.
    entered_ = true;
    const std::string setup = std::string(
                                  "ip link set lo up && ip link add v0 type veth peer name v1 && "
                                  "ip link set v1 up && ip addr add ") +
                              address + "/24 dev v0 && ip link set v0 up";
    if (std::system(setup.c_str()) != 0) failure_ = "could not set up the veth pair: " + setup;
}

bool own_network_namespace::add_address(const std::string& other) {
    if (!entered_ || !failure_.empty()) return false;
    return std::system(("ip addr add " + other + "/24 dev v0").c_str()) == 0;
}

own_network_namespace::~own_network_namespace() {
    if (entered_) ::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
}

}  // namespace kr_test
