#pragma once
// An HTTP server on a free port of 127.0.0.1 whose routes are test
// functions, for tests of code that handlers call.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/handler.h"
#include "http/handler_route.h"
#include "tests/http/test_http_server.h"
#include "tests/support/ports.h"

namespace kr_test {

class route_server {
public:
    struct route {
        http_method method;
        std::string path;
        std::function<void(http_request_context&)> fn;
        // Reads by default: also answers HEAD.
        route_access access = reading(route_right::open);
    };

    explicit route_server(std::vector<route> routes) {
        auto h = std::make_unique<function_handler>(std::move(routes));
        server_ = std::make_unique<kr_test::test_http_server>();
        server_->add_handler(std::move(h));
        // A failed bind is reported as a test failure but not thrown. The server is then never
        // started, though stop still signals and waits on it.
        started_ = server_->bind(kr_test::free_ports());
        port_ = static_cast<uint16_t>(server_->get_port());
        EXPECT_TRUE(started_);
        if (started_) server_->start();
    }
    ~route_server() { stop(); }
    route_server(const route_server&) = delete;
    route_server& operator=(const route_server&) = delete;

    uint16_t port() const { return port_; }
    // A second call returns at once because server_ is reset, so calling stop before the
    // destructor is harmless.
    void stop() {
        if (!server_) return;
        server_->signal();
        server_->waitfor();
        server_.reset();
    }

private:
    class function_handler : public handler {
    public:
        explicit function_handler(std::vector<route> routes) : routes_(std::move(routes)) {}
        std::string root() const override { return ""; }
        void register_routes(std::vector<handler_route>& list) override {
            // Registers each route with this handler as its owner and the route's access rights.
            // routes_ outlives the registration because the handler is owned by the server.
            for (auto& r : routes_) list.emplace_back(r.method, r.path, r.fn, this, r.access);
        }

    private:
        std::vector<route> routes_;
    };

    std::unique_ptr<kr_test::test_http_server> server_;
    uint16_t port_ = 0;
    bool started_ = false;
};

}  // namespace kr_test
