#pragma once
// web_handler: the base of the web control server's route handlers. It
// gives them the server's operations (web/web_operations.h) and registers
// their routes, each with what it needs (http/route_access.h; the web
// server's rights: web/web_access.h):
//
//   void register_routes(std::vector<handler_route>& routes) override {
//       add_route(routes, http_method_get, "/status", &handler_control::get_status,
//                 reading(route_right::administrator).without_password());
//       add_route(routes, http_method_get, "/stop", &handler_control::stop,
//                 changing(route_right::administrator));
//   }
//
// A route with any method other than GET and HEAD always counts as
// changing something; a GET route says which it is.
#include <string>
#include <vector>

#include "http/handler.h"
#include "http/http_method.h"
#include "http/route_access.h"

class web_operations;

class web_handler : public handler {
public:
    explicit web_handler(web_operations& ops) : ops_(ops) {}

    web_operations& ops() const { return ops_; }

protected:
    template <class H>
    void add_route(std::vector<handler_route>& routes, http_method method, const std::string& path,
                   void (H::*operation)(http_request_context&), route_access access) {
        H* self = static_cast<H*>(this);
        if (method != http_method_get && method != http_method_head) access.changes_state = true;
        routes.emplace_back(
            method, path, [self, operation](http_request_context& ctx) { (self->*operation)(ctx); }, this, access);
    }

private:
    web_operations& ops_;
};
