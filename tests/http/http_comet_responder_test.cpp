// The long-poll responder behind a real web control server on 127.0.0.1:
// browsers are raw connections that wait for their one answer.
#include "http/http_comet_responder.h"

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request_context.h"
#include "tests/http/route_server.h"
#include "tests/support/http_client.h"
#include "tests/support/wait_until.h"

namespace {

using kr_test::raw_connection;

class CometResponder : public ::testing::Test {
protected:
    void SetUp() override {
        responder_ = std::make_unique<http_comet_responder>([this] { return now_.load(); });
        server_ = std::make_unique<kr_test::route_server>(std::vector<kr_test::route_server::route>{
            {http_method_get, "/player/subscribe", [this](http_request_context& ctx) {
                 if (responder_) responder_->subscribe(ctx);
                 ++subscriptions_;
             }}});
    }
    void TearDown() override {
        server_.reset();
        responder_.reset();
    }

    // Before the first subscriber: a responder with these bounds.
    void bound(const http_comet_responder::limits& limits) {
        responder_ = std::make_unique<http_comet_responder>([this] { return now_.load(); }, limits);
    }

    // A browser that asked and waits; false when it could not connect.
    std::unique_ptr<raw_connection> subscriber(const std::string& from = std::string(),
                                               const std::string& extra = std::string()) {
        auto c = std::make_unique<raw_connection>();
        EXPECT_TRUE(c->connect(server_->port(), from));
        EXPECT_TRUE(c->send(kr_test::get_request("/player/subscribe", extra)));
        return c;
    }
    void wait_waiting(std::size_t n) {
        EXPECT_TRUE(kr_test::wait_until([&] { return responder_->waiting() == n; })) << responder_->waiting();
    }

    std::atomic<int> subscriptions_{0};
    std::atomic<pt::datetime> now_{time_t_to_datetime(1700000000)};
    std::unique_ptr<http_comet_responder> responder_;
    std::unique_ptr<kr_test::route_server> server_;
};

TEST_F(CometResponder, APushAnswersEveryWaitingClientOnce) {
    responder_->set_content_type("application/json;charset=utf-8");
    std::vector<std::unique_ptr<raw_connection>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(subscriber());
    wait_waiting(3);

    responder_->push(std::string("{\"state\":\"playing\"}"));
    EXPECT_EQ(responder_->waiting(), 0u);
    for (auto& c : clients) {
        // Exactly the pushed answer: the worker wrote nothing of its own and
        // left the connection to the responder, which closed it after the data.
        const kr_test::http_reply r = c->read_reply();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
        EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Date", "Connection", "Content-Type", "Cache-Control",
                                                              "Pragma", "Expires"}));
        EXPECT_EQ(r.header("Connection"), "close");
        EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
        EXPECT_EQ(r.body, "{\"state\":\"playing\"}");
    }
    // The next push finds nobody; a new subscriber gets the next one, one
    // that asked with HEAD its headers alone.
    responder_->push(std::string("x"));
    auto late = subscriber();
    raw_connection head;
    ASSERT_TRUE(head.connect(server_->port()));
    ASSERT_TRUE(head.send("HEAD /player/subscribe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    wait_waiting(2);
    responder_->push(std::string("second"));
    EXPECT_EQ(late->read_reply().body, "second");
    const kr_test::http_reply r = head.read_reply();
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(r.body, "");
}

TEST_F(CometResponder, ClientsOlderThanFiveMinutesAreClosedWithoutAnswer) {
    auto old_client = subscriber();
    wait_waiting(1);
    now_ += 200000;
    auto newer = subscriber();
    wait_waiting(2);
    now_ += 100001;  // the first is 300001 ms old, the second 100001 ms
    responder_->push(std::string("data"));
    const kr_test::http_reply gone = old_client->read_reply();
    EXPECT_FALSE(gone.timed_out);
    EXPECT_EQ(gone.raw, "");
    EXPECT_EQ(newer->read_reply().body, "data");
}

TEST_F(CometResponder, GoneBrowsersDoNotDisturbTheOthers) {
    auto stays = subscriber();
    auto leaves = subscriber();
    auto stays_too = subscriber();
    wait_waiting(3);
    leaves->close();
    responder_->push(std::string("news"));
    EXPECT_EQ(stays->read_reply().body, "news");
    EXPECT_EQ(stays_too->read_reply().body, "news");
    EXPECT_EQ(responder_->waiting(), 0u);
}

TEST_F(CometResponder, TheSweepClosesGoneAndOldClientsWithoutAPush) {
    auto leaves = subscriber();
    auto stays = subscriber();
    wait_waiting(2);
    leaves->close();
    EXPECT_TRUE(kr_test::wait_until([&] {
        responder_->sweep();
        return responder_->waiting() == 1;
    }));
    // A new subscription also clears out the gone ones.
    auto also_leaves = subscriber();
    wait_waiting(2);
    also_leaves->close();
    auto another = subscriber();
    EXPECT_TRUE(kr_test::wait_until([&] { return subscriptions_ == 4; }));
    EXPECT_EQ(responder_->waiting(), 2u);

    now_ += http_comet_responder::max_age_ms + 1;
    responder_->sweep();
    EXPECT_EQ(responder_->waiting(), 0u);
    for (auto* c : {stays.get(), another.get()}) {
        const kr_test::http_reply r = c->read_reply();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.raw, "");
    }
}

TEST_F(CometResponder, DestroyingTheResponderClosesWaitingClients) {
    auto a = subscriber();
    auto b = subscriber();
    wait_waiting(2);
    responder_.reset();
    for (auto* c : {a.get(), b.get()}) {
        const kr_test::http_reply r = c->read_reply();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.raw, "");
    }
}

// Waiting clients are bounded per peer address and in all; a subscription
// beyond is answered 503 at once and leaves the others waiting.
TEST_F(CometResponder, WaitingClientsAreBoundedPerAddressAndInAll) {
    http_comet_responder::limits limits;
    limits.total = 3;
    limits.per_address = 2;
    bound(limits);
    auto a1 = subscriber("127.0.0.2");
    auto a2 = subscriber("127.0.0.2");
    wait_waiting(2);
    // The peer address counts, not the one a header names.
    auto a3 = subscriber("127.0.0.2", "X-Real-IP: 192.168.1.50\r\n");
    EXPECT_EQ(a3->read_reply().status, 503);
    auto b1 = subscriber("127.0.0.3");
    wait_waiting(3);
    auto b2 = subscriber("127.0.0.3");
    EXPECT_EQ(b2->read_reply().status, 503);
    EXPECT_EQ(responder_->waiting(), 3u);
    // A place that frees up is taken again.
    a1->close();
    responder_->sweep();
    auto b3 = subscriber("127.0.0.3");
    wait_waiting(3);
    responder_->push(std::string("all"));
    for (auto* c : {a2.get(), b1.get(), b3.get()}) EXPECT_EQ(c->read_reply().body, "all");
}

// A push hands each client what its connection takes and returns; the rest
// is written as the client reads, and a client that reads nothing is
// dropped after the stall time.
TEST_F(CometResponder, APushNeverWaitsForClientsThatDoNotRead) {
    http_comet_responder::limits limits;
    // Long enough that the reader, on a loaded machine, is never taken for
    // a client that stopped reading.
    limits.stall_ms = 2000;
    bound(limits);
    std::vector<std::unique_ptr<raw_connection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(subscriber());
        const int small = 4096;
        ::setsockopt(idle.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    auto reader = subscriber();
    wait_waiting(5);
    auto reply = std::async(std::launch::async, [&] { return reader->read_reply(30000); });

    const std::string data(16 * 1024 * 1024, 'd');  // more than any socket buffer holds
    responder_->push(data);
    // Returned with the answers of the idle clients still to be written.
    EXPECT_GE(responder_->sending(), 4u);
    EXPECT_EQ(responder_->waiting(), 0u);

    const kr_test::http_reply r = reply.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), data.size());
    EXPECT_TRUE(kr_test::wait_until([&] { return responder_->sending() == 0; }, 10000));
    for (auto& c : idle) {
        const kr_test::http_reply dropped = c->read_reply(10000);
        EXPECT_FALSE(dropped.timed_out);
        EXPECT_LT(dropped.raw.size(), data.size());
    }
}

}  // namespace
