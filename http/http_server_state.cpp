#include "http/http_server_state.h"

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"

http_server_state::http_server_state(std::string name, http_server_settings settings)
    : name_(std::move(name)),
      settings_(settings),
      clients_(std::make_shared<connection_limiter>(settings.max_connections_per_client)) {}

http_server_state::~http_server_state() = default;

void http_server_state::add_handler(std::unique_ptr<handler> h) { handlers_.push_back(std::move(h)); }

void http_server_state::register_routes() {
    if (routes_registered_) return;
    routes_registered_ = true;
    for (auto& h : handlers_) h->register_routes(routes_);
}

void http_server_state::dispatch(http_request_context& ctx, bool& matched) {
    http_request& request = ctx.request();
    for (const handler_route& route : routes_) {
        if (!route.matches(request)) continue;
        matched = true;
        route.owner->before_request(ctx);
        route.target(ctx);
        route.owner->after_request(ctx);
        return;
    }
    for (auto& h : handlers_) {
        if (!h->matches(request)) continue;
        matched = true;
        h->before_request(ctx);
        h->process(ctx);
        h->after_request(ctx);
        if (ctx.kept() || ctx.socket().any_written()) return;
    }
}
