#include "http/http_server.h"

#include <chrono>

#include "http/http_server_state.h"
#include "http/http_socket.h"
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

// One warning line for a run of refused connections: the first at once,
// then at most one every 10 s with the number refused meanwhile, so a flood
// of connections cannot flood the log.
class refusal_log {
public:
    // True when a line is due now; `also` then holds the refusals since the
    // last line.
    bool due(long& also) {
        const auto now = std::chrono::steady_clock::now();
        if (logged_ && now - last_ < std::chrono::seconds(10)) {
            ++skipped_;
            return false;
        }
        logged_ = true;
        last_ = now;
        also = skipped_;
        skipped_ = 0;
        return true;
    }

private:
    bool logged_ = false;
    std::chrono::steady_clock::time_point last_{};
    long skipped_ = 0;
};

void note_more(log_line& line, long also) {
    if (also > 0) line << " (" << also << " more refused since the last report)";
}

}  // namespace

http_server::http_server(const std::string& name, const http_server_settings& settings)
    : pt::thread(false), state_(std::make_shared<http_server_state>(name, settings)) {}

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

    refusal_log full_log, client_log;
    std::unique_ptr<http_socket> next;
    while (!get_signaled()) {
        if (!next) {
            next = std::make_unique<http_socket>(settings.receive_timeout_ms, settings.send_timeout_ms);
            next->set_options_inherited(listener_options_);
        }
        try {
            if (!serve(*next, -1, 100)) continue;
        } catch (pt::estream* e) {
            delete e;
            next.reset();
            continue;
        }
        long also = 0;
        if (state_->workers().count() >= settings.max_workers) {
            if (full_log.due(also)) {
                log_line line(log_warn, __FILE__, __LINE__);
                line << "HTTP server " << get_name() << ": " << settings.max_workers
                     << " connections already served; dropping a new one";
                note_more(line, also);
            }
            next->abort();
            next.reset();
            continue;
        }
        auto slot = state_->clients().acquire(next->get_ip());
        if (!slot) {
            if (client_log.due(also)) {
                log_line line(log_warn, __FILE__, __LINE__);
                line << "HTTP server " << get_name() << ": " << pt::iptostring(next->get_ip()).str() << " holds "
                     << settings.max_connections_per_client << " connections already; dropping a new one";
                note_more(line, also);
            }
            next->abort();
            next.reset();
            continue;
        }
        next->hold_slot(std::move(slot));
        try {
            create_client_thread(std::move(next));
        } catch (pt::estream* e) {
            delete e;
        } catch (...) {
        }
        next.reset();
    }
    next.reset();
    LOG_INFO << "HTTP server " << get_name() << " signaled. Shutting down";
    close();  // no new connections while the workers stop
    state_->workers().stop_all(settings.stop_deadline_ms, settings.stop_grace_ms);
}

void http_server::cleanup() { close(); }

void http_server::sockopt(int socket) {
    const http_server_settings& settings = state_->settings();
    if (!http_socket::set_connection_options(socket, settings.receive_timeout_ms, settings.send_timeout_ms))
        listener_options_ = false;
}
