/*
 * Tests the choice of the local IPv4 address, the parsing of kernel release strings and the
 * reading of os-release values, then checks them against the running host.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "platform/kernel_info.h"
#include "platform/local_address.h"

using namespace platform;

namespace {

// Builds one interface entry. inet_pton writes the dotted IPv4 text into a.address; every text
// used here is valid, so its result goes unchecked.
interface_address itf(const char* name, bool up, bool loopback, const char* address) {
    interface_address a;
    a.name = name;
    a.up = up;
    a.loopback = loopback;
    ::inet_pton(AF_INET, address, &a.address);
    return a;
}

}  // namespace

TEST(LocalAddress, Choice) {
    std::vector<interface_address> list{itf("lo", true, true, "127.0.0.1"), itf("eth0", false, false, "10.0.0.2"),
                                        itf("eth1", true, false, "192.168.1.7"),
                                        itf("wlan0", true, false, "192.168.2.9")};
    // With no preference, lo (loopback) and eth0 (down) are passed over, and eth1 wins over the
    // equally usable wlan0.
    EXPECT_EQ(choose_local_address(list, ""), "192.168.1.7");
    // A numeric preference comes back as given, even though no interface holds it.
    EXPECT_EQ(choose_local_address(list, "192.168.1.20"), "192.168.1.20");
    // A name is not looked up here.
    EXPECT_EQ(choose_local_address(list, "myhost"), "192.168.1.7");
    EXPECT_EQ(choose_local_address({itf("lo", true, true, "127.0.0.1")}, ""), "127.0.0.1");
    EXPECT_EQ(choose_local_address({itf("dummy", true, false, "127.0.1.1")}, ""), "127.0.0.1");
    EXPECT_EQ(choose_local_address({}, ""), "127.0.0.1");
}

TEST(LocalAddress, ThisHost) {
    // The tests run where loopback is the only network.
    EXPECT_EQ(local_ipv4_address(), "127.0.0.1");
    EXPECT_EQ(local_ipv4_address("10.1.2.3"), "10.1.2.3");
}

TEST(KernelInfo, ReleaseAndOsRelease) {
    struct {
        const char* text;
        bool ok;
        int major, minor, patch;
    } cases[] = {
        {"6.1.0-18-amd64", true, 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", true, 5, 15, 153},
        {"6.18", true, 6, 18, 0},
        {"4", true, 4, 0, 0},
        {"", false, 0, 0, 0},
        {"x6.1", false, 0, 0, 0},
    };
    for (auto& c : cases) {
        int a = -1, b = -1, p = -1;
        // a, b and p start at -1, so the zeros expected on failure show that the parser writes all
        // three even when it fails. Missing parts come back as 0, so "4" gives 4.0.0.
        EXPECT_EQ(parse_kernel_release(c.text, a, b, p), c.ok) << c.text;
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(p, c.patch) << c.text;
    }
    std::string text =
        "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"
        "QUOTED='single'\nESC=\"a \\\"b\\\"\"\n";
    EXPECT_EQ(os_release_value(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(os_release_value(text, "ID"), "debian");
    EXPECT_EQ(os_release_value(text, "QUOTED"), "single");
    // Backslash escapes inside double quotes are removed from the value.
    EXPECT_EQ(os_release_value(text, "ESC"), "a \"b\"");
    // "NAM" is only a prefix of NAME, so it must not match; an absent key gives an empty string.
    EXPECT_EQ(os_release_value(text, "NAM"), "");

    kernel_info k;
    ASSERT_TRUE(read_kernel_info(k));
    EXPECT_EQ(k.sysname, "Linux");
    EXPECT_FALSE(k.release.empty());
}
