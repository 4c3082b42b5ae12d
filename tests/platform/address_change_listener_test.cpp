// Whether this computer's addresses changed, asked without waiting: every
// address added or removed before the question is in the answer, and what
// cannot be known (lost messages, no socket) answers "changed" until the
// listener works again. Each test runs in a network namespace of its own.
#include "platform/address_change_listener.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/own_network_namespace.h"
#include "tests/support/temp_folder.h"

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

TEST(AddressChangeListener, ReportsEveryAddressAddedOrRemovedBeforeTheQuestion) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    platform::address_change_listener changes;
    ASSERT_TRUE(changes.listening());
    // What happened before it listened is unknown to it.
    EXPECT_TRUE(changes.changed());
    EXPECT_FALSE(changes.changed());
    ASSERT_TRUE(net.add_address("10.99.0.7"));
    EXPECT_TRUE(changes.changed());
    EXPECT_FALSE(changes.changed());
    ASSERT_TRUE(run("ip addr del 10.99.0.7/24 dev v0"));
    EXPECT_TRUE(changes.changed());
    EXPECT_FALSE(changes.changed());
}

// More changes than the socket holds: the lost ones count as a change, and
// the listener goes on reporting the next one.
TEST(AddressChangeListener, LostMessagesCountAsAChangeAndTheNextIsHeard) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    platform::address_change_listener changes;
    ASSERT_TRUE(changes.listening());
    EXPECT_TRUE(changes.changed());
    kr_test::temp_folder tmp;
    std::string commands;
    for (int i = 0; i < 3000; ++i) {
        commands += "addr add 10.98." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250) + "/32 dev v0\n";
    }
    const std::string batch = tmp.write_file("addresses", commands);
    ASSERT_TRUE(run("ip -batch " + batch));
    EXPECT_TRUE(changes.changed());
    EXPECT_FALSE(changes.changed());
    ASSERT_TRUE(net.add_address("10.99.0.8"));
    EXPECT_TRUE(changes.changed());
    EXPECT_FALSE(changes.changed());
}

// Without a socket (here: no file descriptor left) every question answers
// "changed", so its owner reads the addresses anew each time; once one can
// be made again, the listener listens.
TEST(AddressChangeListener, WithoutASocketEveryQuestionIsAChangeUntilOneCanBeMade) {
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    platform::address_change_listener changes;
    const bool listening_without_room = changes.listening();
    const bool first = changes.changed();
    const bool second = changes.changed();
    for (int fd : taken) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(taken.empty());
    EXPECT_FALSE(listening_without_room);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // Room again: the next question makes the socket.
    EXPECT_TRUE(changes.changed());
    EXPECT_TRUE(changes.listening());
    EXPECT_FALSE(changes.changed());
    ASSERT_TRUE(net.add_address("10.99.0.9"));
    EXPECT_TRUE(changes.changed());
}
