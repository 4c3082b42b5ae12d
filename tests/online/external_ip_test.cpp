// The external address lookup against fake services on 127.0.0.1, with
// the cache driven by a test clock.
#include "online/external_ip.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "sdk/configuration.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_responder.h"
#include "tests/support/wait_until.h"

namespace {

using kr_test::scripted_responder;

std::string plain(const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Each test starts with an empty address cache and a clock it controls. TearDown removes the clock
// and the cache before putting back the saved configuration.
class ExternalIp : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        external_ip::reset();
        // The clock reads an atomic because lookups may run on other threads (see
        // OneRefreshAtATime).
        external_ip::set_clock([this] { return now_.load(); });
    }
    void TearDown() override {
        external_ip::set_clock(nullptr);
        external_ip::reset();
        configuration::instance().set_values(saved_);
    }
    void point_at(uint16_t port, const std::string& path = "/ip.txt") {
        config_values v = *configuration::get();
        v.network.external_ip_host = "127.0.0.1";
        v.network.external_ip_port = port;
        v.network.external_ip_path = path;
        configuration::instance().set_values(v);
    }
    // Multiplying by 1000 means pt::datetime counts milliseconds.
    void advance_seconds(int s) { now_ += pt::datetime(s) * 1000; }

    std::atomic<pt::datetime> now_{time_t_to_datetime(1700000000)};

private:
    config_values saved_;
};

// The cache keeps an address for 300 s inclusive: a fetch at t = 0 is reused at t = 10 and t =
// 300, and is fetched again at t = 301.
TEST_F(ExternalIp, CachesTheAddressForFiveMinutes) {
    kr_test::log_file log;
    kr_test::fake_http_service service;
    service.set_answer("GET", "/externalip.php", {200, {{"Content-Type", "text/plain"}}, "1.2.3.4\n5.6.7.8\n"});
    point_at(service.port(), "/externalip.php");

    EXPECT_EQ(external_ip::get(), "1.2.3.4");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/externalip.php");
    // The new answer is not fetched until the cached one expires, so the next two lookups still
    // return 1.2.3.4.
    service.set_answer("GET", "/externalip.php", {200, {}, "8.8.4.4\r\n"});
    advance_seconds(10);
    EXPECT_EQ(external_ip::get(), "1.2.3.4");
    advance_seconds(290);  // 300 s: still fresh
    EXPECT_EQ(external_ip::get(), "1.2.3.4");
    EXPECT_EQ(service.requests().size(), 1u);
    advance_seconds(1);
    EXPECT_EQ(external_ip::get(), "8.8.4.4");  // CR LF line ends are trimmed
    EXPECT_EQ(service.requests().size(), 2u);

    EXPECT_TRUE(log.contains("[DBG] Refreshing external IP cache"));
    EXPECT_TRUE(log.contains("[VER] External IP refreshed: 1.2.3.4 ("));
}

TEST(ExternalIpAnswer, OnlyPublicIpv4Literals) {
    struct row {
        const char* body;
        const char* address;
    };
    const row rows[] = {
        {"1.2.3.4\n5.6.7.8\n", "1.2.3.4"},
        {" \t81.2.69.160 \r\n", "81.2.69.160"},
        {"\r\n\r\n203.0.113.9\r\n", "203.0.113.9"},
        {"\n\n", ""},
        {"", ""},
        {"<html><body>Service unavailable</body></html>\n", ""},
        {"1.2.3\n", ""},
        {"1.2.3.4.5\n", ""},
        {"1.2.3.4 extra\n", ""},
        {"example.org\n", ""},
        {"::1\n", ""},
        {"0.0.0.0\n", ""},
        {"127.0.0.1\n", ""},
        {"10.1.2.3\n", ""},
        {"172.16.0.1\n", ""},
        {"172.31.255.1\n", ""},
        {"192.168.1.20\n", ""},
        {"169.254.3.4\n", ""},
        {"224.0.0.1\n", ""},
        {"255.255.255.255\n", ""},
        {"172.32.0.1\n", "172.32.0.1"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(external_ip::parse_answer(r.body), r.address) << "body: " << r.body;
    }
}

// A failed lookup is cached as "": at 30 s nothing new is fetched, and after 61 s it is asked
// again. An HTTP 404 fails even when its body holds a valid address.
TEST_F(ExternalIp, FailuresGiveNothingAndAreRetriedAfterAMinute) {
    kr_test::fake_http_service service;
    point_at(service.port());
    const kr_test::fake_http_service::answer failures[] = {
        {200, {}, "\n\n"},
        {404, {}, "1.2.3.4\n"},
        {200, {}, "192.168.0.7\n"},
        {200, {}, "<html><body>1.2.3.4</body></html>"},
    };
    std::size_t asked = 0;
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.body);
        service.set_answer("GET", "/ip.txt", failure);
        EXPECT_EQ(external_ip::get(), "");
        EXPECT_EQ(service.requests().size(), ++asked);
        advance_seconds(30);
        EXPECT_EQ(external_ip::get(), "");  // the failure is remembered for a while
        EXPECT_EQ(service.requests().size(), asked);
        advance_seconds(31);
    }
    service.set_answer("GET", "/ip.txt", {200, {}, "1.2.3.4\n"});
    EXPECT_EQ(external_ip::get(), "1.2.3.4");
    EXPECT_EQ(service.requests().size(), asked + 1);

    // An unreachable service.
    external_ip::reset();
    point_at(kr_test::free_port());
    EXPECT_EQ(external_ip::get(), "");
}

// While one lookup waits on the blocked responder, other callers get the held value at once, and
// only one request reaches the service.
TEST_F(ExternalIp, OneRefreshAtATime) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    scripted_responder service([&](const std::string&) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        return scripted_responder::reply{plain("1.2.3.4\n")};
    });
    point_at(service.port());
    std::string first;
    std::thread refresher([&] { first = external_ip::get(); });
    // Waiting for the first request makes sure the refresher is inside its fetch before the other
    // lookups run.
    ASSERT_TRUE(service.wait_for_requests(1));
    // Meanwhile other callers get what is held (nothing yet) at once.
    EXPECT_EQ(external_ip::get(), "");
    EXPECT_EQ(external_ip::get(), "");
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    refresher.join();
    EXPECT_EQ(first, "1.2.3.4");
    EXPECT_EQ(external_ip::get(), "1.2.3.4");
    EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace
