#pragma once
// http_server: a named HTTP/1.1 server with its own accept thread.
//
//   server.add_handler(...)             // the derived constructor does this
//   if (!server.bind(ports)) ...        // first free port of the list
//   server.start();                     // accept thread
//   ...
//   server.signal(); server.waitfor();  // stops the workers in bounded time
//
// The accept thread registers the handlers' routes, then accepts
// connections and reads their request heads itself, all of them in one
// epoll set (http/head_collector.h); with the setting accept_threads above
// 1, that many threads do so side by side on the same listening sockets,
// each with its own set and share of the unfinished heads, a new
// connection going to one of them. A connection gets a worker
// (create_client_thread of the derived server) only once its head has
// come, and the body the head announced with it, so a client that trickles
// its head or its body, or sends nothing, holds no thread. A request with a
// body is checked on the accept thread before a byte of the body is kept
// (http/body_admission.h): a refused one goes to a worker at once, which
// answers it without reading the body. A request for a route that answers
// from memory (a description document) gets no worker at all: the accept
// thread answers it where it read the head (http/memory_answer.h). A client
// that closes before its request is whole gets nothing carried out (one
// log line for a run of them). A connection of a client address that
// holds max_connections_per_client (the slot goes with the connection,
// http/connection_limiter.h) has its head read and then waits, without a
// worker, for a slot of the address (2 s at most, and as many connections
// again at most): served when one comes free, else answered 503 with
// Retry-After. Closed at once, unread (each logged as a warning, at most
// once every 10 s with the number meanwhile): a complete request while
// max_workers connections are served already. A waiting connection (the oldest of the
// client address with the most waiting) is closed when a new connection
// finds max_unfinished_heads waiting, when it finds no descriptor left, or
// when its descriptor lies in the reserve kept for the rest of the process
// (http/descriptor_reserve.h); with none to close, the new connection is
// answered 503 (out of descriptors: through the spare descriptor, and
// accepting rests 100 ms instead of spinning). Bodies slower than the floor
// rate are answered 408 (http/head_collector.h). A connection answered
// before its client sent all of its request (a refusal before the body, a
// 408, a 503 beyond the address's share or with every worker busy)
// lingers, its bytes read and dropped, until the client has read the
// answer and closed (http/lingering_closer.h); what lingers gives its
// descriptor first when the process runs short. When signalled the accept
// threads close their unfinished heads and end; the server logs "HTTP
// server <name> signaled. Shutting down", closes its listening socket and
// stops the workers (thread_list::stop_all with the settings' deadline and
// grace: their connections are shut at once) and closes what lingers, then
// writes the refusals
// counted since their last line (refusal_log::write_pending). The accept
// loops also write the count of a run of refusals that ended once its
// interval is over (refusal_log::write_due).
//
// Ports: bind() takes a list of entries, each one port "8000" or a range
// "9000-9999" (tried upwards; a reversed range tries nothing). An entry
// whose number is not a port (no digits, 0, above 65535) is skipped: port 0
// would make the system pick a random port that nobody could be told. The
// first port that opens is logged "HTTP server <name> listening on port
// <port>".
//
// A derived server stops the thread in its own destructor (signal, then
// waitfor) before its own part goes away: the accept loop calls its
// create_client_thread.
#include <memory>
#include <string>
#include <vector>

#include "http/http_server_settings.h"
#include "runtime/ipstmserver.h"
#include "runtime/thread.h"
#include "utils/str_utils.h"

class access_policy;
class handler;
class handler_route;
class head_collector;
class http_server_state;
class http_socket;

class http_server : public pt::ipstmserver, public pt::thread {
public:
    http_server(const std::string& name, const http_server_settings& settings = http_server_settings());
    ~http_server() override;

    const std::string& get_name() const;
    // The port last tried; after a successful bind, the listening port.
    int get_port() const { return port_; }

    // Before start(): appends a handler (owned; shared with the workers).
    void add_handler(std::unique_ptr<handler> h);
    // Before start(): the access policy that grants the routes' rights
    // (http/access_policy.h); without one every right is granted.
    void set_access_policy(std::unique_ptr<access_policy> policy);
    // Every route of the server's handlers, in the order they are tried.
    const std::vector<handler_route>& routes() const;

    bool bind(const string_list& ports);
    // Tries first..last upwards; true at the first port that opens.
    bool bind_range(int first, int last);

protected:
    void execute() override;
    void cleanup() override;
    // The listening sockets carry the connections' time-outs and
    // TCP_NODELAY: Linux gives an accepted socket its listener's options,
    // so the accept thread sets nothing per connection.
    void sockopt(int socket) override;

    // Builds, registers and starts the worker of one accepted connection.
    virtual void create_client_thread(std::unique_ptr<http_socket> socket) = 0;
    // Whether requests are logged quietly, as the server's workers log
    // them (http_client_thread): for the requests answered on the accept
    // thread.
    virtual bool quiet_requests() const { return true; }

    const std::shared_ptr<http_server_state>& state() const { return state_; }

private:
    struct accept_logs;
    class accept_thread;
    int accept_threads() const;
    // The loop of one accept thread, until the server is signalled: its
    // own head collector on the server's listening sockets.
    void accept_loop();
    // Accepts the connections waiting on the listening sockets (a bounded
    // number a turn) and hands each to the head collector (or, its head
    // there already, on).
    void accept_connection(head_collector& heads);
    // A connection whose head has come: answered here when its route
    // answers from memory, back to the collector when it is admitted with
    // a body still to come, else to a worker.
    void hand_over(head_collector& heads, std::unique_ptr<http_socket> socket);
    // A new worker for a connection, unless max_workers are busy (then it
    // is closed).
    void start_worker(std::unique_ptr<http_socket> socket);
    // A slot of its address's share for a connection that waits for one:
    // false when it has to wait on (kept by the collector) or was answered
    // 503 (its time to wait is over).
    bool take_slot(head_collector& heads, std::unique_ptr<http_socket>& socket);
    // Answers 503 (Retry-After) to a connection beyond its address's share
    // and closes it; logged.
    void refuse_over_share(http_socket& socket);
    // The warning that a full collector closed a waiting connection.
    void note_dropped(head_collector& heads, bool dropped);

    bool listener_options_ = true;  // every listening socket took them
    std::shared_ptr<http_server_state> state_;
    std::unique_ptr<accept_logs> logs_;
    int port_ = 0;
};
