// /sonos: the relay to the network speaker service.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fake_http_service.h"
#include "tests/web/utility_fixture.h"
#include "web/handler_sonos.h"

namespace {

// Every test starts with the fake service answering "[]" to any request. The answer carries an
// Access-Control-Allow-Origin header, so a test can check that the relay drops it. The speaker
// service address points at the root of the fake service.
class SonosRoutes : public kr_test::utility_server_test {
protected:
    void SetUp() override {
        utility_server_test::SetUp();
        service.set_default({200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}}, "[]"});
        // The base address has no path, so each relayed target is exactly what follows "/sonos" in
        // the request, with a leading slash added when needed.
        change([&](config_values& v) { v.player.sonos_url = service.url(""); });
    }
};

}  // namespace

TEST_F(SonosRoutes, RequestsAreRelayedBelowTheConfiguredAddress) {
    const struct {
        const char* method;
        const char* target;
        const char* relayed;  // target at the speaker service
    } cases[] = {
        {"GET", "/sonos/zones?x=1", "/zones?x=1"},
        {"GET", "/sonos", "/"},
        {"GET", "/sonosfoo", "/foo"},
        {"PUT", "/sonos/Kitchen/play", "/Kitchen/play"},
        {"GET", "/sonos@127.0.0.2/x", "/@127.0.0.2/x"},
    };
    // Counts the requests the fake service should have so far. Waiting for ++seen makes sure this
    // case's relayed request has arrived before back() is read.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // The PUT is written by hand so it carries a 4-byte body. The other cases go through the
        // plain GET helper.
        const kr_test::http_reply r =
            std::string(c.method) == "PUT"
                ? kr_test::http_exchange(port, std::string("PUT ") + c.target +
                                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nbody")
                : get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "[]");
        // The service sent this header in its answer, but the relay must not pass it on to the
        // client.
        EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
        ASSERT_TRUE(service.wait_for_requests(++seen));
        const auto req = service.requests().back();
        // Even the PUT reaches the service as a GET with an empty body, so the relay never
        // forwards a write.
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, c.relayed);
        EXPECT_EQ(req.body, "");
    }
}

TEST_F(SonosRoutes, StatusAndFailures) {
    // The status and body from the service are passed through unchanged, not replaced by the
    // relay's own error.
    service.set_answer("GET", "/missing", {404, {}, "no such zone"});
    kr_test::http_reply r = get("/sonos/missing");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no such zone");

    // Nothing listens on port 1. An unreachable service gives 404, while an empty address setting
    // gives 500 just below.
    change([](config_values& v) { v.player.sonos_url = "http://127.0.0.1:1"; });
    EXPECT_EQ(get("/sonos/zones").status, 404);  // unreachable
    change([](config_values& v) { v.player.sonos_url.clear(); });
    EXPECT_EQ(get("/sonos/zones").status, 500);
}

TEST_F(SonosRoutes, CredentialsStayHereAndAccessIsChecked) {
    EXPECT_EQ(get("/sonos/zones", "Authorization: Basic eDp5\r\nCookie: a=b\r\nUser-Agent: page\r\n").status, 200);
    // Waits until the fake service has at least one request. The header map it returns is keyed in
    // lower case.
    const auto req = last_request();
    EXPECT_EQ(req.headers.count("authorization"), 0u);
    EXPECT_EQ(req.headers.count("cookie"), 0u);
    EXPECT_EQ(req.headers.at("user-agent"), "page");

    // Once browsing is disabled, the route answers 404. The service still counts only the earlier
    // request, so the refusal happens before anything is relayed.
    change([](config_values& v) { v.security.browsing_enabled = false; });
    EXPECT_EQ(get("/sonos/zones").status, 404);
    EXPECT_EQ(service.requests().size(), 1u);
}

// The speaker service the administrator named may run on this computer: it
// answers clients on the network too, but a redirect from it to another
// service of this computer is refused where it connects.
TEST_F(SonosRoutes, TheConfiguredServiceIsReachedFromTheNetworkButNotItsRedirects) {
    change([](config_values& v) { v.security.browsing_allowed_ips = {"192.168.1.*"}; });
    kr_test::fake_http_service other;
    other.set_default({200, {{"Content-Type", "text/plain"}}, "inside"});
    // The speaker service redirects to a second fake service on this computer. That service must
    // never be asked.
    service.set_answer("GET", "/elsewhere", {302, {{"Location", other.url("/secret")}}, ""});

    kr_test::http_reply r = get("/sonos/zones", from("192.168.1.20"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "[]");

    r = get("/sonos/elsewhere", from("192.168.1.20"));
    // The redirect is not followed. The client gets 404, and the second service records no
    // request.
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(other.requests().empty());
}

// target_address is called directly. It returns "" when the base has no scheme.
TEST(SonosTarget, PathStaysOnTheConfiguredService) {
    const struct {
        const char* base;
        const char* rest;
        const char* target;
    } cases[] = {
        {"http://192.168.1.10:5005", "/zones", "http://192.168.1.10:5005/zones"},
        {"http://192.168.1.10:5005/", "/zones", "http://192.168.1.10:5005/zones"},
        {"http://192.168.1.10:5005", "", "http://192.168.1.10:5005"},
        {"http://192.168.1.10:5005", "foo", "http://192.168.1.10:5005/foo"},
        {"http://192.168.1.10:5005/api", "/zones", "http://192.168.1.10:5005/api/zones"},
        {"http://192.168.1.10:5005", "@evil.example/x", "http://192.168.1.10:5005/@evil.example/x"},
        {"http://speaker", ".evil.example/x", "http://speaker/.evil.example/x"},
        {"speaker:5005", "/zones", ""},  // no scheme: no service
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.rest);
        // A trailing slash on the base and a leading slash on the rest merge into one, as in
        // ".../5005/" + "/zones". An empty rest leaves the base unchanged. A rest starting with
        // "@" or "." gets a slash in front, so it stays in the path.
        EXPECT_EQ(handler_sonos::target_address(c.base, c.rest), c.target);
    }
}
