// The long-poll responder behind a real web control server on 127.0.0.1:
// browsers are raw connections that wait for their one answer.
#include "http/http_comet_responder.h"

#include <atomic>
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

    // A browser that asked and waits; false when it could not connect.
    std::unique_ptr<raw_connection> subscriber() {
        auto c = std::make_unique<raw_connection>();
        EXPECT_TRUE(c->connect(server_->port()));
        EXPECT_TRUE(c->send(kr_test::get_request("/player/subscribe")));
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
    // The next push finds nobody; a new subscriber gets the next one.
    responder_->push(std::string("x"));
    auto late = subscriber();
    wait_waiting(1);
    responder_->push(std::string("second"));
    EXPECT_EQ(late->read_reply().body, "second");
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

}  // namespace
