// The main of every test program. Tests start servers that multicast SSDP and
// talk to fake outside services, so they run only where loopback is the one
// network: inside the private network namespace that scripts/test.sh (or
// scripts/in-netns.sh) makes. Listing the tests (done at build time) is
// always allowed.
#include <ifaddrs.h>
#include <net/if.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// The name of an interface that is up and not loopback, or "" when there is none.
std::string outside_interface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return "(unknown)";
    std::string found;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if ((i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK)) {
            found = i->ifa_name;
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool listing_only(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // InitGoogleTest removes the flags it knows, so look for the listing first.
    const bool listing = listing_only(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing) {
        std::string itf = outside_interface();
        if (!itf.empty()) {
            std::fprintf(stderr,
                         "Refusing to run tests: network interface \"%s\" is up. Tests run only inside a "
                         "private network namespace; use scripts/test.sh or scripts/in-netns.sh <command>.\n",
                         itf.c_str());
            return 1;
        }
    }
    // Writes to a closed socket must fail, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
