#include "http/http_server.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "http/body_admission.h"
#include "http/descriptor_reserve.h"
#include "http/head_collector.h"
#include "http/http_request.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"
#include "http/memory_answer.h"
#include "http/refusal_log.h"
#include "runtime/estream.h"
#include "runtime/ipaddress.h"
#include "runtime/logger.h"

namespace {

// The decimal value of the leading digits; -1 without digits or above 65535.
int parse_port(const std::string& text) {
    const std::string t = str_utils::trim(text);
    long n = 0;
    std::size_t i = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        n = n * 10 + (t[i] - '0');
        if (n > 65535) return -1;
    }
    return i == 0 ? -1 : static_cast<int>(n);
}

bool valid_port(int port) { return port >= 1 && port <= 65535; }

// How long accepting rests when the process has no descriptor left.
constexpr int descriptor_rest_ms = 100;

// The most connections accepted in one turn of an accept thread.
constexpr int accepts_per_turn = 32;

// How long a connection beyond its address's share waits for a slot of it
// once its head has come.
constexpr int slot_wait_ms = 2000;

const char* const all_workers_busy_text =
    "the server is answering as many requests as it can at once; please try again in a few seconds";
const char* const over_share_text =
    "this computer holds as many connections to the server as it may; please try again in a few seconds";

}  // namespace

// The warnings of the accept loops, each at most once every 10 s.
struct http_server::accept_logs {
    explicit accept_logs(const std::string& name)
        : full(server(name) + "new connections answered 503 with every worker busy", log_warn),
          client(server(name) + "new connections answered 503 beyond their address's share", log_warn),
          heads(server(name) + "closed the oldest of the connections still sending their request head or body",
                log_warn),
          late(server(name) + "closed connections whose request head did not come in time", log_warn),
          slow(server(name) + "answered 408 to connections whose request body came too slowly", log_warn),
          descriptors(server(name) + "no descriptor left for a new connection", log_warn),
          reserve(server(name) + "only the descriptors kept for the rest of the process were left", log_warn) {}
    static std::string server(const std::string& name) { return "HTTP server " + name + ": "; }

    refusal_log full, client, heads, late, slow, descriptors, reserve;
};

// An accept thread besides the server's own: the same loop, on the same
// listening sockets, until the server is signalled.
class http_server::accept_thread : public pt::thread {
public:
    explicit accept_thread(http_server& server) : pt::thread(false), server_(server) {}
    ~accept_thread() override {
        signal();
        waitfor();
    }

protected:
    void execute() override {
        pt::set_thread_name(("http_server:" + server_.get_name()).c_str());
        server_.accept_loop();
    }

private:
    http_server& server_;
};

http_server::http_server(const std::string& name, const http_server_settings& settings)
    : pt::thread(false),
      state_(std::make_shared<http_server_state>(name, settings)),
      logs_(std::make_unique<accept_logs>(name)) {}

http_server::~http_server() {
    // Stops a server whose owner forgot to (the accept loop uses this object).
    signal();
    waitfor();
}

const std::string& http_server::get_name() const { return state_->name(); }

void http_server::add_handler(std::unique_ptr<handler> h) { state_->add_handler(std::move(h)); }

void http_server::set_access_policy(std::unique_ptr<access_policy> policy) { state_->set_policy(std::move(policy)); }

const std::vector<handler_route>& http_server::routes() const { return state_->routes(); }

bool http_server::bind_range(int first, int last) {
    for (int port = first; port <= last; ++port) {
        if (!valid_port(port)) continue;
        port_ = port;
        clear();
        bindall(port);
        try {
            poll(-1, 0);
        } catch (pt::estream* e) {
            delete e;
            continue;
        }
        LOG_INFO << "HTTP server " << get_name() << " listening on port " << port;
        return true;
    }
    return false;
}

bool http_server::bind(const string_list& ports) {
    for (const std::string& entry : ports) {
        const std::size_t dash = entry.find('-');
        if (dash == std::string::npos) {
            const int port = parse_port(entry);
            if (valid_port(port) && bind_range(port, port)) return true;
        } else {
            const int first = parse_port(entry.substr(0, dash));
            const int last = parse_port(entry.substr(dash + 1));
            if (first < 0 || last < 0) continue;
            if (bind_range(first < 1 ? 1 : first, last)) return true;
        }
    }
    clear();
    return false;
}

void http_server::execute() {
    pt::set_thread_name(("http_server:" + get_name()).c_str());
    state_->register_routes();
    const http_server_settings& settings = state_->settings();
    descriptor_reserve::process().hold();
    try {
        if (!get_active()) open();
    } catch (pt::estream* e) {
        delete e;
    }
    {
        std::vector<std::unique_ptr<accept_thread>> others;
        for (int i = 1; i < accept_threads(); ++i) {
            others.push_back(std::make_unique<accept_thread>(*this));
            others.back()->start();
        }
        accept_loop();
    }  // every accept loop has ended (signalled), its unfinished heads closed
    LOG_INFO << "HTTP server " << get_name() << " signaled. Shutting down";
    close();  // no new connections while the workers stop
    state_->workers().stop_all(settings.stop_deadline_ms, settings.stop_grace_ms);
    state_->lingering()->stop();
    // The refusals counted since their last line, not to be lost with the
    // process.
    refusal_log::write_pending();
}

int http_server::accept_threads() const { return std::max(1, state_->settings().accept_threads); }

void http_server::accept_loop() {
    // The connections still sending their head are read here, on this
    // thread (http/head_collector.h); a worker gets a connection once its
    // head has come.
    head_collector heads(state_->settings(), accept_threads());
    for (int i = 0; i < get_addrcount(); ++i) heads.watch_listener(get_addr(i)->get_handle());
    accept_logs& logs = *logs_;
    std::vector<int> ready;
    int counted = 0;          // this loop's part of the server's unfinished heads
    int counted_waiting = 0;  // and of its uploads waiting for room
    while (!get_signaled()) {
        bool listener_ready = false;
        // A connection waiting for a slot asks again every few milliseconds.
        heads.wait(heads.parked() > 0 || heads.waiting_for_room() > 0 ? 5 : 100, listener_ready, ready);
        if (listener_ready) accept_connection(heads);
        for (int fd : ready) {
            switch (heads.read(fd)) {
                case head_collector::outcome::complete:
                    hand_over(heads, heads.take(fd));
                    break;
                case head_collector::outcome::body_complete:
                    start_worker(heads.take(fd));
                    break;
                default:
                    break;
            }
        }
        for (auto& waiting : heads.take_parked()) hand_over(heads, std::move(waiting));
        // Uploads waiting for room: admitted, or told to come back.
        for (auto& settled : heads.settle_waiting(head_collector::clock::now())) start_worker(std::move(settled));
        // Connections whose client left before its request was whole: one
        // line for a run of them, as for the requests the workers refuse.
        for (int n = heads.take_cut_short(); n > 0; --n) {
            long also = 0;
            if (state_->refused_requests(http_request::cut_short).due(also)) {
                log_line line(log_info, __FILE__, __LINE__);
                line << "Request refused: " << http_request::cut_short;
                note_more(line, also);
            }
        }
        const head_collector::expired closed = heads.expire(head_collector::clock::now());
        long also = 0;
        if (closed.heads > 0 && logs.late.due(also, closed.heads)) {
            log_line line(log_warn, __FILE__, __LINE__);
            line << "HTTP server " << get_name() << ": closed " << closed.heads
                 << " connection(s) whose request head did not come in time";
            note_more(line, also);
        }
        if (closed.bodies > 0 && logs.slow.due(also, closed.bodies)) {
            log_line line(log_warn, __FILE__, __LINE__);
            line << "HTTP server " << get_name() << ": answered 408 to " << closed.bodies
                 << " connection(s) whose request body came too slowly";
            note_more(line, also);
        }
        const int size = static_cast<int>(heads.size());
        state_->add_unfinished_heads(size - counted);
        counted = size;
        const int waiting = static_cast<int>(heads.waiting_for_room());
        state_->add_uploads_waiting_for_room(waiting - counted_waiting);
        counted_waiting = waiting;
        // The count of a run of refusals that ended (of any server of the
        // process), written once its interval is over.
        refusal_log::write_due();
    }
    state_->add_unfinished_heads(-counted);
    state_->add_uploads_waiting_for_room(-counted_waiting);
}

void http_server::accept_connection(head_collector& heads) {
    const http_server_settings& settings = state_->settings();
    accept_logs& logs = *logs_;
    // The connections waiting now, up to accepts_per_turn of them, each time
    // the listening socket is reported ready (again at once while more
    // wait): the heads and bodies of the connections kept are read between
    // two such turns, and a burst of connections (forty uploads at once) is
    // taken in a turn or two, not one connection a turn behind their reads.
    // A connection that finds no descriptor makes another try once an
    // unfinished head gave its own.
    int accepted = 0;
    for (int round = 0; round < 2 * accepts_per_turn && accepted < accepts_per_turn && !get_signaled(); ++round) {
        auto next = std::make_unique<http_socket>(settings.receive_timeout_ms, settings.send_timeout_ms);
        next->set_options_inherited(listener_options_);
        next->set_answer_headers(state_->answer_headers());
        next->set_lingering(state_->lingering());
        try {
            if (!accept_waiting(*next)) return;
        } catch (pt::estream* e) {
            const int code = e->get_code();
            delete e;
            if (code != EMFILE && code != ENFILE) continue;  // that connection failed; the next one may not
            // (The system refuses a descriptor before it looks for a waiting
            // connection: after one taken this turn, there may be none.)
            if (accepted > 0) return;
            // No descriptor for the new connection: a lingering or waiting
            // connection gives its own (the one their rules choose to make
            // room); without one, the spare descriptor lets the newest
            // connection be answered 503 and closed, and accepting rests a
            // moment instead of spinning on the queue.
            // (A lingering connection has its answer already: it goes first.)
            if (state_->lingering()->make_room() || heads.make_room()) continue;
            bool refused = false;
            for (int i = 0; i < get_addrcount(); ++i)
                refused =
                    descriptor_reserve::process().refuse_newest(get_addr(i)->get_handle(), *state_->answer_headers()) ||
                    refused;
            heads.pause_listeners(head_collector::clock::now() + std::chrono::milliseconds(descriptor_rest_ms));
            long also = 0;
            if (logs.descriptors.due(also)) {
                log_line line(log_warn, __FILE__, __LINE__);
                line << "HTTP server " << get_name() << ": no descriptor left for a new connection ("
                     << std::strerror(code) << ")" << (refused ? "; answered it 503" : "");
                note_more(line, also);
            }
            return;
        }
        // A connection beyond its address's share waits for a slot of it
        // (a client that keeps as many requests in flight as its share
        // connects again as soon as it has an answer, maybe before that
        // connection is closed); beyond as many again it is answered 503.
        bool waiting = false;
        auto slot = state_->clients().acquire(next->get_ip());
        if (!slot) {
            slot = state_->waiting_clients().acquire(next->get_ip());
            waiting = true;
        }
        if (!slot) {
            refuse_over_share(*next);
            continue;
        }
        next->hold_slot(std::move(slot), waiting);
        if (descriptor_reserve::within_reserve(next->get_handle())) {
            // Only the descriptors kept for the rest of the process are
            // left: a waiting connection gives its own up, or the new one is
            // answered 503 at once.
            const bool made_room = state_->lingering()->make_room() || heads.make_room();
            long also = 0;
            if (logs.reserve.due(also)) {
                log_line line(log_warn, __FILE__, __LINE__);
                line << "HTTP server " << get_name()
                     << ": only the descriptors kept for the rest of the process are left; "
                     << (made_room ? "closed a waiting or lingering connection" : "answered a new connection 503");
                note_more(line, also);
            }
            if (!made_room) {
                // (Short of descriptors, it is closed at once rather than
                // lingering.)
                next->refuse_unavailable();
                continue;
            }
            // Onto the descriptor given back, so that the reserve stays whole.
            next->move_to_lowest_descriptor();
        }
        bool made_room = false;
        const head_collector::outcome first = heads.add(next, made_room);
        note_dropped(heads, made_room);
        if (first == head_collector::outcome::complete) hand_over(heads, std::move(next));
        ++accepted;
    }
}

bool http_server::take_slot(head_collector& heads, std::unique_ptr<http_socket>& socket) {
    auto slot = state_->clients().acquire(socket->get_ip());
    if (slot) {
        socket->hold_slot(std::move(slot));
        return true;
    }
    const auto now = head_collector::clock::now();
    if (socket->slot_deadline() == head_collector::clock::time_point{}) {
        socket->set_slot_deadline(now + std::chrono::milliseconds(slot_wait_ms));
    }
    if (now < socket->slot_deadline() && heads.park(socket)) return false;
    refuse_over_share(*socket);
    return false;
}

void http_server::refuse_over_share(http_socket& socket) {
    long also = 0;
    if (logs_->client.due(also)) {
        log_line line(log_warn, __FILE__, __LINE__);
        line << "HTTP server " << get_name() << ": " << pt::iptostring(socket.get_ip()).str() << " holds "
             << state_->settings().max_connections_per_client << " connections already; answered a new one 503";
        note_more(line, also);
    }
    // Told to come back, never reset: the rest of its request is read and
    // dropped while the client reads the answer.
    socket.refuse_unavailable(over_share_text);
}

void http_server::hand_over(head_collector& heads, std::unique_ptr<http_socket> socket) {
    if (!socket) return;
    // Served only with a slot of its address's share.
    if (socket->waits_for_slot() && !take_slot(heads, socket)) return;
    // A document kept in memory is answered right here (a worker only
    // sends what the client had no room for).
    if (answer_from_memory(*state_, socket, quiet_requests()) == memory_answer::done) return;
    // A body is collected here too, for an admitted request: a worker only
    // once all of it has come.
    announced_body body;
    if (body_to_collect(*state_, socket, body)) {
        bool made_room = false;
        const head_collector::outcome next = heads.collect_body(socket, body, made_room);
        note_dropped(heads, made_room);
        if (next != head_collector::outcome::body_complete) return;  // kept, or closed
    }
    start_worker(std::move(socket));
}

void http_server::note_dropped(head_collector& heads, bool dropped) {
    long also = 0;
    if (dropped && logs_->heads.due(also)) {
        log_line line(log_warn, __FILE__, __LINE__);
        line << "HTTP server " << get_name() << ": " << heads.capacity()
             << " connections still sending their request head or body; closed the oldest";
        note_more(line, also);
    }
}

void http_server::start_worker(std::unique_ptr<http_socket> socket) {
    if (!socket) return;
    accept_logs& logs = *logs_;
    const http_server_settings& settings = state_->settings();
    long also = 0;
    if (state_->workers().count() >= settings.max_workers) {
        if (logs.full.due(also)) {
            log_line line(log_warn, __FILE__, __LINE__);
            line << "HTTP server " << get_name() << ": " << settings.max_workers
                 << " connections already served; answered a new one 503";
            note_more(line, also);
        }
        // Told to come back rather than reset: its request head is read, so
        // the answer reaches it.
        socket->refuse_unavailable(all_workers_busy_text);
        return;
    }
    try {
        create_client_thread(std::move(socket));
    } catch (pt::estream* e) {
        delete e;
    } catch (...) {
    }
}

void http_server::cleanup() { close(); }

void http_server::sockopt(int socket) {
    const http_server_settings& settings = state_->settings();
    if (!http_socket::set_connection_options(socket, settings.receive_timeout_ms, settings.send_timeout_ms))
        listener_options_ = false;
}
