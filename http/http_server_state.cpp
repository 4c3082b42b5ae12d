#include "http/http_server_state.h"

#include <algorithm>
#include <exception>

#include "http/header.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"

namespace {

// Header lines alone, written as an answer's header block writes them.
class header_lines : public header {
public:
    bool accepts_headers() const override { return true; }
};

std::shared_ptr<const std::string> answer_header_text(const http_server_settings& settings) {
    header_lines lines;
    for (const auto& h : settings.answer_headers) lines.add(h.first, h.second);
    return std::make_shared<const std::string>(lines.text());
}

}  // namespace

http_server_state::http_server_state(std::string name, http_server_settings settings)
    : name_(std::move(name)),
      settings_(settings),
      answer_headers_(answer_header_text(settings_)),
      clients_(std::make_shared<connection_limiter>(settings.max_connections_per_client)),
      waiting_clients_(std::make_shared<connection_limiter>(settings.max_connections_per_client)),
      policy_(std::make_unique<open_access_policy>()) {}

http_server_state::~http_server_state() = default;

refusal_log& http_server_state::refused_requests(const std::string& why) {
    std::lock_guard<std::mutex> guard(refusals_lock_);
    std::unique_ptr<refusal_log>& log = refusals_[why];
    if (!log) log = std::make_unique<refusal_log>();
    return *log;
}

void http_server_state::add_handler(std::unique_ptr<handler> h) { handlers_.push_back(std::move(h)); }

void http_server_state::register_routes() {
    std::call_once(routes_registered_, [this] {
        for (auto& h : handlers_) h->register_routes(routes_);
    });
}

void http_server_state::set_policy(std::unique_ptr<access_policy> policy) {
    policy_ = policy ? std::move(policy) : std::make_unique<open_access_policy>();
}

route_access http_server_state::destination::access(const http_server_state& state) const {
    if (route != nullptr) return route->access;
    if (by_handler) return state.handlers_[handler_index]->process_access();
    return route_access();
}

namespace {

[[noreturn]] void refuse_host(const access_policy& policy) {
    throw http_exception(421, misdirected_text(policy.passwords_open_any_host()));
}

void check_request(http_request_context& ctx, access_policy& policy, const route_access& access, bool foreign_host) {
    if (access.changes_state && site_of_request(ctx.request(), ctx.get_host()) != request_site::proven) {
        throw http_exception(403, unproven_site_text());
    }
    // Under a name that is not this server's, the route's password is asked
    // first, whatever would waive it; without one guarding the route: 421.
    if (foreign_host && !policy.admits_other_name(ctx, access)) refuse_host(policy);
    policy.check_rights(ctx, access);
}

}  // namespace

http_server_state::destination http_server_state::admit(http_request_context& ctx) {
    const http_request& request = ctx.request();
    // Who asks decides everything below: a proxy that names nobody gets no
    // answer meant for anyone (least of all for itself).
    if (ctx.client().family == client_address::kind::none) {
        throw http_exception(400, "the proxy's X-Real-IP header names no client address");
    }
    const std::string* host = request.find_header("host");
    destination target;
    target.foreign_host = host != nullptr && !host_names_this_server(*host, policy_->configured_host_names());
    if (target.foreign_host && !policy_->passwords_open_any_host()) refuse_host(*policy_);
    for (const handler_route& route : routes_) {
        if (!route.matches(request)) continue;
        target.route = &route;
        break;
    }
    if (target.route == nullptr) {
        for (std::size_t i = 0; i < handlers_.size(); ++i) {
            if (!handlers_[i]->matches(request)) continue;
            target.by_handler = true;
            target.handler_index = i;
            break;
        }
    }
    if (!target.found()) {
        if (target.foreign_host) refuse_host(*policy_);
        return target;
    }
    check_request(ctx, *policy_, target.access(*this), target.foreign_host);
    return target;
}

namespace {

// What admit_ahead kept with a connection.
struct kept_admission {
    http_server_state::destination target;
    std::exception_ptr refusal;
};

}  // namespace

bool http_server_state::admit_ahead(http_request_context& ctx, destination& target) {
    auto kept = std::make_shared<kept_admission>();
    try {
        kept->target = admit(ctx);
    } catch (...) {
        kept->refusal = std::current_exception();
    }
    ctx.socket().keep_admission(kept);
    target = kept->target;
    return !kept->refusal && kept->target.found();
}

int64_t http_server_state::body_bound(const destination& target) const {
    const int64_t limit = settings_.limits.max_body_bytes;
    if (target.route == nullptr || target.route->max_body_bytes <= 0) return limit;
    return std::min(limit, target.route->max_body_bytes);
}

http_server_state::destination http_server_state::admitted(http_request_context& ctx) {
    const std::shared_ptr<void> kept = ctx.socket().take_admission();
    if (!kept) return admit(ctx);
    const kept_admission& a = *static_cast<const kept_admission*>(kept.get());
    if (a.refusal) std::rethrow_exception(a.refusal);
    return a.target;
}

void http_server_state::run(http_request_context& ctx, const destination& target) {
    if (target.route != nullptr) {
        target.route->owner->before_request(ctx);
        target.route->target(ctx);
        target.route->owner->after_request(ctx);
        return;
    }
    if (!target.by_handler) return;
    for (std::size_t i = target.handler_index; i < handlers_.size(); ++i) {
        handler& h = *handlers_[i];
        if (!h.matches(ctx.request())) continue;
        if (i != target.handler_index) check_request(ctx, *policy_, h.process_access(), target.foreign_host);
        h.before_request(ctx);
        h.process(ctx);
        h.after_request(ctx);
        if (ctx.kept() || ctx.socket().any_written()) return;
    }
}
