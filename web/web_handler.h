#pragma once
// web_handler: the base of the web control server's route handlers. It
// gives them the server's operations (web/web_operations.h) and registers
// their routes so that every state-changing route refuses requests from
// pages of other sites before it runs (web_access::check_same_origin):
//
//   void register_routes(std::vector<handler_route>& routes) override {
//       add_route(routes, http_method_get, "/status", &handler_control::get_status, reads);
//       add_route(routes, http_method_get, "/stop", &handler_control::stop, changes);
//   }
//
// A route with any method other than GET and HEAD always counts as
// changing something; a GET route says which it is.
#include <string>
#include <vector>

#include "http/handler.h"
#include "http/http_method.h"

class web_operations;

class web_handler : public handler {
public:
    enum route_effect { reads = 0, changes = 1 };

    explicit web_handler(web_operations& ops) : ops_(ops) {}

    web_operations& ops() const { return ops_; }

protected:
    template <class H>
    void add_route(std::vector<handler_route>& routes, http_method method, const std::string& path,
                   void (H::*operation)(http_request_context&), route_effect effect) {
        H* self = static_cast<H*>(this);
        const bool guarded = effect == changes || (method != http_method_get && method != http_method_head);
        routes.emplace_back(
            method, path,
            [self, operation, guarded](http_request_context& ctx) {
                if (guarded) guard_state_change(ctx);
                (self->*operation)(ctx);
            },
            this);
    }

    // web_access::check_same_origin (kept out of line so that the template
    // needs no more headers).
    static void guard_state_change(http_request_context& ctx);

private:
    web_operations& ops_;
};
