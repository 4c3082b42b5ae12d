/*
 * Builds the state an HTTP server shares with its workers and decides, for each request head,
 * where the request goes and whether it may go there. admit checks the client address, then the
 * Host name, then picks the first matching route or else the first matching handler, then applies
 * the access policy. Outcomes are raised as http_exception. admit_ahead runs admit on the accept
 * thread and parks the outcome on the socket; admitted, on the worker, replays it, so run only
 * sees destinations that passed. routes_ must be filled by register_routes before admit reads it
 * without a lock.
 */
#include "http/http_server_state.h"

#include <algorithm>
#include <exception>

#include "http/header.h"
#include "http/http_exception.h"
#include "http/http_method.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "http/status_text.h"

namespace {

// Header lines alone, written as an answer's header block writes them.
class header_lines : public header {
public:
    bool accepts_headers() const override { return true; }
};

// Built once from the settings and shared through the pointer, so every connection reuses one
// string instead of rebuilding the header block.
std::shared_ptr<const std::string> answer_header_text(const http_server_settings& settings) {
    header_lines lines;
    for (const auto& h : settings.answer_headers) lines.add(h.first, h.second);
    return std::make_shared<const std::string>(lines.text());
}

lingering_closer::bounds lingering_bounds(const http_server_settings& settings) {
    lingering_closer::bounds b;
    b.total_ms = settings.lingering_ms;
    b.quiet_ms = settings.lingering_quiet_ms;
    b.unannounced_bytes = settings.limits.max_body_bytes;
    // A zero or negative setting still gives a closer that can hold one connection: max_lingering
    // 0 gives 1.
    b.max_connections = static_cast<std::size_t>(std::max(1, settings.max_lingering));
    // A client still sending its body at the floor rate of bodies is one to
    // spare when the closer is full.
    b.pace_bytes_per_second = settings.body_floor_bytes_per_second;
    return b;
}

}  // namespace

// settings_ is declared before answer_headers_ and lingering_, so it is already set when their
// initialisers read it.
http_server_state::http_server_state(std::string name, http_server_settings settings)
    : name_(std::move(name)),
      settings_(settings),
      answer_headers_(answer_header_text(settings_)),
      clients_(std::make_shared<connection_limiter>(settings.max_connections_per_client)),
      waiting_clients_(std::make_shared<connection_limiter>(settings.max_connections_per_client)),
      unmatched_("No matching handler found!", log_warn),
      refused_addresses_("Refused request from unallowed IP", log_warn),
      policy_(std::make_unique<open_access_policy>()),
      lingering_(std::make_shared<lingering_closer>(lingering_bounds(settings_))) {}

http_server_state::~http_server_state() = default;

refusal_log& http_server_state::refused_requests(const std::string& why) {
    std::lock_guard<std::mutex> guard(refusals_lock_);
    // operator[] inserts an empty pointer for a new reason. The log is made once and later calls
    // get the same one. Map nodes do not move and are never erased here, so the returned reference
    // stays valid.
    std::unique_ptr<refusal_log>& log = refusals_[why];
    if (!log) log = std::make_unique<refusal_log>("Request refused: " + why, log_info);
    return *log;
}

refusal_log& http_server_state::request_errors(int status, const destination& target) {
    std::string where;
    if (target.route != nullptr) {
        where = std::string(http_method_text(target.route->method)) + " " + target.route->owner->root() +
                target.route->path;
    } else if (target.by_handler) {
        where = "handler " + std::to_string(target.handler_index);
    }
    // The key joins the status and the place. A 404 on a GET route with root "/api" and path "/x"
    // gives "404 GET /api/x". A handler gives "404 handler 2". With neither, the key is just
    // "404".
    const std::string kind = std::to_string(status) + (where.empty() ? "" : " " + where);
    std::lock_guard<std::mutex> guard(refusals_lock_);
    std::unique_ptr<refusal_log>& log = errors_[kind];
    if (!log) {
        log = std::make_unique<refusal_log>(
            "Error while processing requests" + (where.empty() ? "" : " of " + where) + " : Error " +
                std::to_string(status) + (has_status_text(status) ? std::string(" - ") + status_text(status) : ""),
            log_info);
    }
    return *log;
}

void http_server_state::add_handler(std::unique_ptr<handler> h) { handlers_.push_back(std::move(h)); }

void http_server_state::register_routes() {
    // Concurrent callers wait until the first finishes. If a handler's register_routes throws, the
    // flag stays unset and the next call tries again.
    std::call_once(routes_registered_, [this] {
        for (auto& h : handlers_) h->register_routes(routes_);
    });
}

void http_server_state::set_policy(std::unique_ptr<access_policy> policy) {
    // A null policy falls back to the open one, so policy_ is never null and policy() can
    // dereference it.
    policy_ = policy ? std::move(policy) : std::make_unique<open_access_policy>();
}

route_access http_server_state::destination::access(const http_server_state& state) const {
    if (route != nullptr) return route->access;
    // handler_index is valid here because admit sets by_handler only together with an index found
    // in handlers_.
    if (by_handler) return state.handlers_[handler_index]->process_access();
    return route_access();
}

namespace {

[[noreturn]] void refuse_host(const access_policy& policy) {
    throw http_exception(421, misdirected_text(policy.passwords_open_any_host()));
}

// Order of refusals: the same-site proof for a route that changes state comes first (403), then
// the foreign Host (421), then the policy's rights.
void check_request(http_request_context& ctx, access_policy& policy, const route_access& access, bool foreign_host) {
    if (access.changes_state && site_of_request(ctx.request(), ctx.get_host()) != request_site::proven) {
        throw http_exception(403, unproven_site_text());
    }
    // Under a name that is not this server's, the route's password is asked
    // (after the address lists: a refused address gets 403 whatever it
    // sends), whatever would waive it; without one guarding the route: 421.
    if (foreign_host && !policy.admits_other_name(ctx, access)) refuse_host(policy);
    policy.check_rights(ctx, access);
}

// The methods a route of that method takes, in the table's order (HEAD
// aside: a route that changes state never runs for it).
void add_methods(http_method method, bool (&taken)[http_method_msearch + 1]) {
    if (method != http_method_any) {
        taken[method] = true;
        return;
    }
    for (int m = http_method_get; m < http_method_msearch; ++m) taken[m] = true;
}

std::string allow_text(const bool (&taken)[http_method_msearch + 1]) {
    std::string text;
    // Names appear in enum order, joined by ", ". Two taken methods give "A, B" and none gives an
    // empty string.
    for (int m = http_method_get; m <= http_method_msearch; ++m) {
        if (!taken[m]) continue;
        if (!text.empty()) text += ", ";
        text += http_method_text(m);
    }
    return text;
}

}  // namespace

void http_server_state::refuse_head(http_request_context& ctx, const route_access& access, bool foreign_host,
                                    bool by_handler) const {
    // The rights are asked as for any request (a client without them
    // learns nothing more); the same-site proof is not: nothing runs.
    route_access reading_only = access;
    // Only the copy loses changes_state, so check_request skips the same-site proof but still asks
    // every right.
    reading_only.changes_state = false;
    check_request(ctx, *policy_, reading_only, foreign_host);
    bool taken[http_method_msearch + 1] = {};
    // A handler's matches() is not tied to a method, so a handler destination counts as taking
    // every method.
    if (by_handler) add_methods(http_method_any, taken);
    for (const handler_route& route : routes_) {
        if (route.matches_path(ctx.request())) add_methods(route.method, taken);
    }
    throw http_exception(405, "HEAD only reads, and this address changes something; it takes the methods Allow names")
        .add_header("Allow", allow_text(taken));
}

http_server_state::destination http_server_state::admit(http_request_context& ctx) {
    const http_request& request = ctx.request();
    // Who asks decides everything below: a proxy that names nobody gets no
    // answer meant for anyone (least of all for itself).
    if (ctx.client().family == client_address::kind::none) {
        throw http_exception(400,
                             "the proxy's X-Real-IP header names no client address: it must be one header that holds "
                             "the address of one host");
    }
    const std::string* host = request.find_header("host");
    destination target;
    // A request without a Host header is never treated as foreign.
    target.foreign_host = host != nullptr && !host_names_this_server(*host, policy_->configured_host_names());
    // A foreign name is refused at once unless a password could open it. In that case it goes on,
    // so check_request can ask admits_other_name.
    if (target.foreign_host && !policy_->passwords_open_any_host()) refuse_host(*policy_);
    // Routes are tried before any handler, and the first match wins.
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
        // HEAD on an address whose routes all change state (PUT, POST,
        // DELETE only): it exists, and HEAD is not among its methods.
        if (request.method == http_method_head) {
            for (const handler_route& route : routes_) {
                // refuse_head always throws, so the first route matching the path decides the
                // rights asked.
                if (route.matches_path(request)) refuse_head(ctx, route.access, target.foreign_host, false);
            }
        }
        // An unmatched request under a foreign name gets 421 rather than the empty destination.
        if (target.foreign_host) refuse_host(*policy_);
        return target;
    }
    const route_access access = target.access(*this);
    // refuse_head does its own rights check, so check_request below runs only for requests that
    // may actually run.
    if (request.method == http_method_head && access.changes_state) {
        refuse_head(ctx, access, target.foreign_host, target.by_handler);
    }
    check_request(ctx, *policy_, access, target.foreign_host);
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
        // Every exception is caught so it can be raised again on the worker by admitted, not on
        // the accept thread.
        kept->target = admit(ctx);
    } catch (...) {
        kept->refusal = std::current_exception();
    }
    ctx.socket().keep_admission(kept);
    // After a refusal, target is the default, empty destination.
    target = kept->target;
    // False both for a refusal and for a request that nothing matched.
    return !kept->refusal && kept->target.found();
}

int64_t http_server_state::body_bound(const destination& target) const {
    const int64_t limit = settings_.limits.max_body_bytes;
    // A route bound of zero or less means none. With a 1 MB limit, a 64 KB route gives 64 KB, a 0
    // route gives 1 MB, and a 2 MB route gives 1 MB.
    if (target.route == nullptr || target.route->max_body_bytes <= 0) return limit;
    return std::min(limit, target.route->max_body_bytes);
}

http_server_state::destination http_server_state::admitted(http_request_context& ctx) {
    const std::shared_ptr<void> kept = ctx.socket().take_admission();
    // Nothing was kept for this connection, so the checks run here on the worker.
    if (!kept) return admit(ctx);
    // The cast relies on the kept pointer being the kept_admission that admit_ahead stored.
    const kept_admission& a = *static_cast<const kept_admission*>(kept.get());
    if (a.refusal) std::rethrow_exception(a.refusal);
    return a.target;
}

void http_server_state::run(http_request_context& ctx, const destination& target) {
    if (target.route != nullptr) {
        target.route->owner->before_request(ctx);
        // If the target throws, after_request is skipped and the error passes to the caller.
        target.route->target(ctx);
        target.route->owner->after_request(ctx);
        return;
    }
    if (!target.by_handler) return;
    for (std::size_t i = target.handler_index; i < handlers_.size(); ++i) {
        handler& h = *handlers_[i];
        if (!h.matches(ctx.request())) continue;
        // The admitted handler was already checked in admit. Only later handlers reached by
        // fall-through are checked here, with their own access.
        if (i != target.handler_index) {
            const route_access access = h.process_access();
            if (ctx.request().method == http_method_head && access.changes_state) {
                refuse_head(ctx, access, target.foreign_host, true);
            }
            check_request(ctx, *policy_, access, target.foreign_host);
        }
        h.before_request(ctx);
        h.process(ctx);
        h.after_request(ctx);
        // A handler that neither wrote nor kept the connection lets the next matching one try. If
        // none answers, run returns with nothing written.
        if (ctx.kept() || ctx.socket().any_written()) return;
    }
}
