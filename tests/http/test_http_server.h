#pragma once
// A plain HTTP server for the tests of the HTTP core: named "Browsing", its
// workers write the product token "Korvelandine" and log each request at
// verbose level, as the web control server's workers do.
#include <memory>
#include <string>

#include "http/http_client_thread.h"
#include "http/http_server.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"

namespace kr_test {

class test_http_server : public http_server {
public:
    explicit test_http_server(const http_server_settings& settings = http_server_settings())
        : http_server("Browsing", settings) {}
    ~test_http_server() override {
        signal();
        waitfor();
    }
    // Workers running now.
    int workers_count() { return state()->workers().count(); }
    // Connections still sending their request head or body (no worker yet).
    int unfinished_heads() { return state()->unfinished_heads(); }
    // Of those, uploads waiting for room on the disk budget.
    int uploads_waiting_for_room() { return state()->uploads_waiting_for_room(); }

protected:
    void create_client_thread(std::unique_ptr<http_socket> socket) override {
        auto* worker = new test_worker(state(), std::move(socket));
        worker->start();
    }
    bool quiet_requests() const override { return false; }

private:
    class test_worker : public http_client_thread {
    public:
        test_worker(std::shared_ptr<http_server_state> state, std::unique_ptr<http_socket> socket)
            : http_client_thread(std::move(state), std::move(socket)) {
            quiet_ = false;
        }
        std::string server_token() override { return "Korvelandine"; }
    };
};

}  // namespace kr_test
