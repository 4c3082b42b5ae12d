// A web route that met another program's lock on the library: what leaves
// it is the 503 of a locked library, except a failed connection, which
// goes on to the worker as it came (nobody is left to answer).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/handler_route.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"
#include "library/lock_refusal_watch.h"
#include "runtime/estream.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "server/server_context.h"
#include "tests/support/outside_write.h"
#include "tests/support/temp_folder.h"
#include "tests/web/web_fixture.h"
#include "web/web_context.h"
#include "web/web_handler.h"

namespace {

// One route that runs what the test gives it.
class test_route : public web_handler {
public:
    using web_handler::web_handler;

    void register_routes(std::vector<handler_route>& routes) override {
        add_route(routes, http_method_get, "/x", &test_route::run, reading(route_right::browsing));
    }
    void run(http_request_context&) { body(); }

    std::function<void()> body;
};

class WebHandlerLock : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        CppSQLite3DB setup;
        setup.open(tmp.file("lock.db"));
        setup.execDML("create table T(x);");
        handler.register_routes(routes);
        ASSERT_EQ(1u, routes.size());
    }

    // A write that meets a lock and gives its wait up: recorded by this
    // thread's watches only when another program held it.
    void meet_a_lock(bool another_programs) {
        std::unique_ptr<kr_test::outside_hold> program;
        CppSQLite3DB own;
        if (another_programs) {
            program = std::make_unique<kr_test::outside_hold>(tmp.file("lock.db"), kr_test::outside_hold::write);
        } else {
            own.open(tmp.file("lock.db"));
            own.execDML("begin immediate;");
        }
        CppSQLite3DB waiting;
        waiting.open(tmp.file("lock.db"));
        waiting.set_give_up([] { return true; });
        const lock_refusal_watch watch;  // passes what it sees on to the route's
        EXPECT_THROW(waiting.execDML("insert into T values (1);"), CppSQLite3Exception);
        ASSERT_EQ(another_programs, watch.met());
    }
    void meet_the_lock() { meet_a_lock(true); }

    // Runs the route as the worker does.
    void run_route() {
        std::unique_ptr<http_socket> no_socket;
        http_request request;
        http_request_context ctx(no_socket, request, pt::ipaddress(127, 0, 0, 1), 0, pt::ipaddress(127, 0, 0, 1), 0);
        routes[0].target(ctx);
    }

    server_context servers;
    kr_test::test_host host;
    web_context context{servers, host, configuration::instance(), label_manager::table()};
    test_route handler{context};
    std::vector<handler_route> routes;
};

TEST_F(WebHandlerLock, AFailedConnectionPassesThroughUnchangedAndAStatusBecomesTheRefusal) {
    // The route met the lock, then the connection failed: the worker gets
    // the same error object to log and delete.
    pt::estream* const failed = new pt::estream(nullptr, 104, "Connection reset by peer");
    handler.body = [&] {
        meet_the_lock();
        throw failed;
    };
    pt::estream* caught = nullptr;
    int status = 0;
    try {
        run_route();
    } catch (pt::estream* e) {
        caught = e;
    } catch (const http_exception& e) {
        status = e.status();
    }
    EXPECT_EQ(failed, caught);
    EXPECT_EQ(0, status);
    if (caught == nullptr) delete failed;  // the refusal took its place
    delete caught;

    // A status thrown after the lock is the 503 of a locked library; the
    // next route, which meets no lock, keeps its own.
    handler.body = [&] {
        meet_the_lock();
        throw http_exception(404);
    };
    try {
        run_route();
        ADD_FAILURE() << "the route threw nothing";
    } catch (const http_exception& e) {
        EXPECT_EQ(503, e.status());
    }
    handler.body = [] { throw http_exception(404); };
    try {
        run_route();
        ADD_FAILURE() << "the route threw nothing";
    } catch (const http_exception& e) {
        EXPECT_EQ(404, e.status());
    }
}

// A route that met the lock on the way and still carried out what it was
// asked answers so: its own success (a command done, a page not modified)
// is never made the 503, as its failures are.
TEST_F(WebHandlerLock, ARoutesOwnSuccessAfterTheLockStaysItsAnswer) {
    const struct {
        std::function<void()> end;
        int status;
    } cases[] = {
        {[] { web_handler::command_done(); }, 200},
        {[] { throw http_exception(304); }, 304},
        {[] { web_handler::command_done(false); }, 503},
        {[] { throw http_exception(400); }, 503},
    };
    for (const auto& c : cases) {
        handler.body = [&] {
            meet_the_lock();
            c.end();
        };
        int status = 0;
        try {
            run_route();
        } catch (const http_exception& e) {
            status = e.status();
        }
        EXPECT_EQ(c.status, status);
    }
}

// A wait that this server's own transaction outlasted (or that a stop gave
// up) is no other program's lock: the route keeps its own answer.
TEST_F(WebHandlerLock, ARouteThatMetTheServersOwnLockKeepsItsAnswer) {
    handler.body = [&] {
        meet_a_lock(false);
        throw http_exception(500);
    };
    try {
        run_route();
        ADD_FAILURE() << "the route threw nothing";
    } catch (const http_exception& e) {
        EXPECT_EQ(500, e.status());
        EXPECT_EQ("", e.reason());
    }
}

}  // namespace
