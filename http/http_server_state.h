#pragma once
// http_server_state: what an HTTP server shares with its workers: its name,
// settings, handlers, routes and the workers list. The server and every
// worker hold it by std::shared_ptr, so handlers and the list outlive every
// worker, also one that is still running after a stop gave up on it.
//
// Handlers, routes and the access policy are written only before the
// accept loop starts
// (add_handler from the derived server's constructor, register_routes on
// the accept thread); afterwards workers only read them, without a lock.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/access_policy.h"
#include "http/connection_limiter.h"
#include "http/handler.h"
#include "http/handler_route.h"
#include "http/http_server_settings.h"
#include "http/lingering_closer.h"
#include "http/refusal_log.h"
#include "http/thread_list.h"

class http_request_context;

class http_server_state {
public:
    http_server_state(std::string name, http_server_settings settings);
    ~http_server_state();

    const std::string& name() const { return name_; }
    const http_server_settings& settings() const { return settings_; }
    // The settings' answer_headers as the header lines of an answer (each
    // ending in CR LF; "" for none), for every connection of the server
    // (http_socket::set_answer_headers).
    const std::shared_ptr<const std::string>& answer_headers() const { return answer_headers_; }
    thread_list& workers() { return workers_; }
    // The connections each client address holds (max_connections_per_client).
    connection_limiter& clients() { return *clients_; }
    // The connections of each address beyond that, waiting for one of its
    // slots (as many again at most).
    connection_limiter& waiting_clients() { return *waiting_clients_; }
    // Connections still sending their request head or body (the accept threads
    // keep it, each adding the change of its own).
    int unfinished_heads() const { return unfinished_heads_.load(); }
    void add_unfinished_heads(int change) { unfinished_heads_.fetch_add(change); }
    // Of those, the uploads whose head has come and that wait for room on
    // the disk budget (kept the same way).
    int uploads_waiting_for_room() const { return uploads_waiting_for_room_.load(); }
    void add_uploads_waiting_for_room(int change) { uploads_waiting_for_room_.fetch_add(change); }
    // The log of the requests refused for one reason (the refusal text of
    // http_request): "Request refused: <why>" at most once every 10 s, with
    // the number refused meanwhile.
    refusal_log& refused_requests(const std::string& why);
    // The log of the requests that no route and no handler takes ("No
    // matching handler found!"), the same way.
    refusal_log& unmatched_requests() { return unmatched_; }

    void add_handler(std::unique_ptr<handler> h);
    const std::vector<std::unique_ptr<handler>>& handlers() const { return handlers_; }
    // Calls register_routes of every handler, in order (once, whichever
    // thread asks first).
    void register_routes();
    // Every route, registered first when that has not happened yet.
    const std::vector<handler_route>& routes() {
        register_routes();
        return routes_;
    }

    // The access policy of the server (http/access_policy.h); without one,
    // every right is granted.
    void set_policy(std::unique_ptr<access_policy> policy);
    access_policy& policy() const { return *policy_; }

    // Where a request goes: the first route whose method and path match,
    // else the first handler whose matches() is true (`handler_index`).
    struct destination {
        const handler_route* route = nullptr;
        std::size_t handler_index = 0;
        bool by_handler = false;
        // The Host names none of this server's names (a password admitted
        // the request).
        bool foreign_host = false;
        bool found() const { return route != nullptr || by_handler; }
        route_access access(const http_server_state& state) const;
    };

    // The checks of a request whose head has been read, before its body is
    // read: a client address that a proxy on this computer left unknown
    // (http_request_context::client) is refused with 400, then
    // http/access_policy.h, steps 1 to 4 (HEAD, which only reads, for a
    // route that changes state: 405 with Allow after the rights, and the
    // route never runs): raises the refusal, else
    // gives the destination (not found(): no route and no handler, 404).
    destination admit(http_request_context& ctx);
    // admit() made on the accept thread for a request whose body it is to
    // collect: the outcome (the destination, or the refusal raised) is kept
    // with the connection for its worker. True when admitted to a route or
    // handler (`target` then tells which).
    bool admit_ahead(http_request_context& ctx, destination& target);
    // The most bytes a body of the destination may have: its route's own
    // bound (handler_route::max_body_bytes) when it has a smaller one than
    // the limits, else the limits'.
    int64_t body_bound(const destination& target) const;
    // For the worker: the outcome admit_ahead kept for the connection (the
    // refusal raised again), else admit(). So a request's rights are
    // checked once, wherever it was.
    destination admitted(http_request_context& ctx);
    // Runs an admitted destination: before_request, the target and
    // after_request of the route; or, for handlers, each handler from the
    // admitted one on whose matches() is true, in list order (a later one
    // passes the rights check of its own process_access first), until one
    // of them has answered (written to the connection or kept it): two
    // handlers never both answer one request. Errors pass to the caller.
    void run(http_request_context& ctx, const destination& target);

    // The log of the requests that ended in an error status of one kind
    // (the status, and the route or handler that raised it, if any): "Error
    // while processing ..." at most once every 10 s, with the number of the
    // kind meanwhile. The kinds are as few as the routes and statuses.
    refusal_log& request_errors(int status, const destination& target);
    // The log of requests from addresses the access lists do not admit:
    // "Refused request from unallowed IP ..." at most once every 10 s, with
    // the number refused meanwhile.
    refusal_log& refused_addresses() { return refused_addresses_; }

    // Where the server's connections linger after an answer that came
    // before their client had sent all (http/lingering_closer.h): every
    // connection of the server is given it (http_socket::set_lingering).
    const std::shared_ptr<lingering_closer>& lingering() const { return lingering_; }

private:
    // HEAD for a route that changes state: the rights checked, then 405
    // with Allow naming the methods the routes of the path take; nothing
    // runs.
    [[noreturn]] void refuse_head(http_request_context& ctx, const route_access& access, bool foreign_host,
                                  bool by_handler) const;

    std::string name_;
    http_server_settings settings_;
    std::shared_ptr<const std::string> answer_headers_;
    std::vector<std::unique_ptr<handler>> handlers_;
    std::vector<handler_route> routes_;
    std::once_flag routes_registered_;
    thread_list workers_;
    std::shared_ptr<connection_limiter> clients_;
    std::shared_ptr<connection_limiter> waiting_clients_;
    std::atomic<int> unfinished_heads_{0};
    std::atomic<int> uploads_waiting_for_room_{0};
    std::mutex refusals_lock_;
    std::map<std::string, std::unique_ptr<refusal_log>> refusals_;
    std::map<std::string, std::unique_ptr<refusal_log>> errors_;
    refusal_log unmatched_;
    refusal_log refused_addresses_;
    std::unique_ptr<access_policy> policy_;
    std::shared_ptr<lingering_closer> lingering_;
};
