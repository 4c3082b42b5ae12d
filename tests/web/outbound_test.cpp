// Requests the server makes for a client (the proxy, a thumbnail from an
// address), with a host outside this computer: the test program moves into
// a network namespace of its own before its server starts, where the
// address 198.51.100.7 lies on the loopback interface (reachable, not
// loopback, and not counted among this computer's addresses, which are
// those of its other interfaces). Nothing leaves the namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_control.h"
#include "http/http_utils.h"
#include "runtime/parked_threads.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/media_generator.h"
#include "tests/support/scripted_responder.h"
#include "tests/web/web_fixture.h"

namespace {

constexpr const char* outside_address = "198.51.100.7";

class OutboundRequests : public kr_test::web_server_test {
protected:
    void SetUp() override {
        // Threads started from here on (the server's) live in the new
        // namespace with this one; TearDown goes back, so that the tests
        // that follow in the same process find the namespace they began in.
        // Workers parked by earlier tests of this process stay in the old
        // namespace and would serve these requests there (ctest runs every
        // test in a process of its own).
        if (pt::parked_threads::instance().parked_count() > 0) {
            GTEST_SKIP() << "needs a process of its own: worker threads of earlier tests are parked";
        }
        home_namespace = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home_namespace, 0);
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "needs a user and network namespace (scripts/test.sh runs in one)";
        ASSERT_EQ(
            std::system((std::string("ip link set lo up && ip addr add ") + outside_address + "/32 dev lo").c_str()),
            0);
        web_server_test::SetUp();
        change([](config_values& v) {
            v.security.browsing_allowed_ips = {"*"};
            v.security.config_allowed_ips = {"*"};
        });
    }
    void TearDown() override {
        set_local_address_source(nullptr);
        web_server_test::TearDown();
        if (home_namespace >= 0) {
            EXPECT_EQ(::setns(home_namespace, CLONE_NEWNET), 0);
            ::close(home_namespace);
        }
    }
    int home_namespace = -1;
    // A client on the home network, not this computer.
    const std::string neighbour = from("192.168.1.20");
};

}  // namespace

TEST_F(OutboundRequests, EveryHopOfARelayedRequestIsChecked) {
    kr_test::fake_http_service inside;  // a service of this computer that trusts local callers
    inside.set_default({200, {{"Content-Type", "text/plain"}}, "secret of this computer"});
    kr_test::scripted_responder outside(
        [&](const std::string& request) {
            if (request.rfind("GET /hop ", 0) == 0) {
                return kr_test::scripted_responder::reply{"HTTP/1.1 302 Found\r\nLocation: " + inside.url("/x") +
                                                          "\r\nContent-Length: 0\r\n\r\n"};
            }
            return kr_test::scripted_responder::reply{
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nworld"};
        },
        outside_address);

    // A host outside: relayed.
    kr_test::http_reply r = get("/utils/proxy?url=" + url_encode(outside.url("/hello")), neighbour);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "world");
    // Its redirect to this computer: refused where it connects.
    r = get("/utils/proxy?url=" + url_encode(outside.url("/hop")), neighbour);
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body, "secret of this computer");
    EXPECT_TRUE(inside.requests().empty());
    // The same asked on this computer: its own services are its own.
    r = get("/utils/proxy?url=" + url_encode(outside.url("/hop")));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "secret of this computer");

    // An address of this computer that is not loopback.
    set_local_address_source([] { return std::vector<uint32_t>{inet_addr(outside_address)}; });
    const std::size_t asked = outside.requests().size();
    EXPECT_EQ(get("/utils/proxy?url=" + url_encode(outside.url("/hello")), neighbour).status, 404);
    EXPECT_EQ(outside.requests().size(), asked);
}

TEST_F(OutboundRequests, AClientThatAProxyNamesIsOutside) {
    kr_test::fake_http_service inside;  // a service of this computer that trusts local callers
    inside.set_default({200, {{"Content-Type", "text/plain"}}, "secret of this computer"});
    for (const char* client : {"fd00::2", "::1", "127.0.0.1"}) {
        SCOPED_TRACE(client);
        const kr_test::http_reply r = get("/utils/proxy?url=" + url_encode(inside.url("/x")), from(client));
        EXPECT_EQ(r.status, 404);
        EXPECT_NE(r.body, "secret of this computer");
    }
    EXPECT_TRUE(inside.requests().empty());
}

TEST_F(OutboundRequests, AThumbnailAddressIsFetchedForWhoeverGaveIt) {
    kr_test::fake_http_service inside;  // a camera of this computer
    inside.set_default({200,
                        {{"Content-Type", "image/jpeg"}},
                        kr_test::temp_folder::read_file(kr_test::make_picture(tmp.file("cam.jpg"), 64, 48))});
    const std::string track = std::to_string(lib.rows["SOS"]);
    const std::string target = "/thumb?id=" + track + "&url=" + url_encode(inside.url("/cam.jpg"));
    // For a client on the network: this computer is not asked.
    ASSERT_EQ(request("PUT", target, neighbour).status, 200);
    EXPECT_TRUE(inside.requests().empty());
    EXPECT_EQ(row("SOS").version, 1);
    // For a client on this computer: fetched, and the track's picture changes.
    ASSERT_EQ(request("PUT", target).status, 200);
    EXPECT_EQ(inside.requests().size(), 1u);
    EXPECT_GT(row("SOS").version, 1);
}
