// The main of every test program. Tests start servers that multicast SSDP and
// talk to fake outside services, so they run only where loopback is the one
// network: inside the private network namespace that scripts/test.sh (or
// scripts/in-netns.sh) makes. Listing the tests (done at build time) is
// always allowed.
//
// Every test program also runs with a home of its own: HOME and the XDG
// folders point into a private temporary folder that is removed at the
// end, so no test reads or writes the user's data folder, configuration or
// key store, and test programs that run side by side never share them.
#include <ifaddrs.h>
#include <net/if.h>
#include <stdlib.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The program run again by a death test: it keeps its parent's home.
bool death_test_child(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0) return true;
    }
    return false;
}

// A new private home; "" when it cannot be made.
std::string private_home() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/kr_test_home_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::string();
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (pattern + "/.local/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before InitGoogleTest, which removes the gtest flags from argv.
    const bool listing = listing_only(argc, argv);
    const bool own_home = !listing && !death_test_child(argc, argv);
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
    std::string home;
    if (own_home) {
        home = private_home();
        if (home.empty()) {
            std::perror("Refusing to run tests: no private home folder");
            return 1;
        }
    }
    // Writes to a closed socket must fail, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    const int result = RUN_ALL_TESTS();
    if (!home.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    return result;
}
