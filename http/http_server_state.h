#pragma once
// http_server_state: what an HTTP server shares with its workers: its name,
// settings, handlers, routes and the workers list. The server and every
// worker hold it by std::shared_ptr, so handlers and the list outlive every
// worker, also one that is still running after a stop gave up on it.
//
// Handlers and routes are written only before the accept loop starts
// (add_handler from the derived server's constructor, register_routes on
// the accept thread); afterwards workers only read them, without a lock.
#include <memory>
#include <string>
#include <vector>

#include "http/connection_limiter.h"
#include "http/handler.h"
#include "http/handler_route.h"
#include "http/http_server_settings.h"
#include "http/thread_list.h"

class http_request_context;

class http_server_state {
public:
    http_server_state(std::string name, http_server_settings settings);
    ~http_server_state();

    const std::string& name() const { return name_; }
    const http_server_settings& settings() const { return settings_; }
    thread_list& workers() { return workers_; }
    // The connections each client address holds (max_connections_per_client).
    connection_limiter& clients() { return *clients_; }

    void add_handler(std::unique_ptr<handler> h);
    const std::vector<std::unique_ptr<handler>>& handlers() const { return handlers_; }
    // Calls register_routes of every handler, in order (once).
    void register_routes();
    const std::vector<handler_route>& routes() const { return routes_; }

    // Dispatches one request:
    //   1. the first route whose method and path match runs its handler's
    //      before_request, the target and after_request;
    //   2. otherwise each handler whose matches() is true runs before_request,
    //      process and after_request, in list order, until one of them has
    //      answered (written to the connection or kept it): two handlers
    //      never both answer one request.
    // matched is set before the first before_request (an error there leaves
    // it set). Errors pass to the caller.
    void dispatch(http_request_context& ctx, bool& matched);

private:
    std::string name_;
    http_server_settings settings_;
    std::vector<std::unique_ptr<handler>> handlers_;
    std::vector<handler_route> routes_;
    bool routes_registered_ = false;
    thread_list workers_;
    std::shared_ptr<connection_limiter> clients_;
};
