// The ports that tests pick for their servers (tests/support/ports.h): one
// picked now is still free when it is bound later, whatever the tests
// running beside it do meanwhile: bind port 0, connect out, or pick ports
// of their own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ports.h"

namespace {

// The port a socket of the type was given by the kernel (bound to port 0).
int kernels_choice(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace

// The kernel never gives a picked port to a socket bound to port 0 (nor as a
// connection's source port, which comes from the same range), and another
// test process of the run picks others while this one lives.
TEST(PortPicker, APickedPortIsNeitherTheKernelsChoiceNorAnotherProcesss) {
    int low = 0, high = 0;
    FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    ASSERT_NE(range, nullptr);
    ASSERT_EQ(std::fscanf(range, "%d %d", &low, &high), 2);
    std::fclose(range);

    std::set<int> mine;
    for (int i = 0; i < 100; ++i) mine.insert(kr_test::free_port());
    const int first = kr_test::free_ports_in_a_row(21);
    for (int p = first; p < first + 21; ++p) mine.insert(p);
    EXPECT_EQ(mine.size(), 121u) << "a port picked twice";
    for (const int p : mine) {
        EXPECT_TRUE(p < low || p > high) << p << " lies in the kernel's range " << low << "-" << high;
        EXPECT_GE(p, 10000) << "among the ports the server binds by default";
    }
    for (int i = 0; i < 2000; ++i) {
        for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
            const int p = kernels_choice(type);
            ASSERT_GT(p, 0);
            ASSERT_EQ(mine.count(p), 0u) << "the kernel gave out " << p;
        }
    }

    // Another process picks while this one holds its ports.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        for (int i = 0; i < 200; ++i) {
            const int p = kr_test::free_port();
            if (::write(out[1], &p, sizeof p) != sizeof p) break;
        }
        ::_exit(0);
    }
    ::close(out[1]);
    int p = 0, got = 0;
    while (::read(out[0], &p, sizeof p) == sizeof p) {
        ++got;
        EXPECT_EQ(mine.count(p), 0u) << "another process was given " << p;
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(got, 200);
}
