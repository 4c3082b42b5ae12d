#pragma once
// web_handler: the base of the web control server's route handlers. It
// gives them what they use (web/web_context.h: the running servers and the
// server operations' context, the host, the settings, labels, tokens, the
// outside services, the clock, database connections) and registers their
// routes, each with what it needs (http/route_access.h; the web server's
// rights: web/web_access.h):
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
//
// How a handler answers (the one rule of the web side):
//   - its own answer (JSON, XML, a file ...) with status 200, written on the
//     socket (send_json_answer, send_ok, or an http_response of its own);
//   - any other status by throwing http_exception: the worker writes the
//     page "Error <n> - <text>" with the no-cache headers
//     (http/http_client_thread.h). The commands answer their success with
//     that page as well, through command_done;
//   - an operation that could not be carried out (the database, a file, the
//     router failed) ends with fail(why): the reason is logged and the
//     request answered with the plain 500 (no body) that the worker gives
//     every failure.
// Nothing else is thrown to mean a status. An exception that a lower layer
// lets through unexpectedly (an object of no known type in a list) ends
// the request with the same plain 500.
//
// A request that met another program's lock on the media database (a read
// or write of the library refused, library/lock_refusal_watch.h) is
// answered 503 with a sentence and Retry-After (provider/library_locked.h)
// instead of what its route made of the failure: an answer it would send
// of what it read (send_json_answer, the item lists) is not sent, and an
// error status it throws becomes the 503. A route that changes something
// answers from its own result: 200 (send_ok, send_json_answer of a change,
// command_done) only when the change was carried out, whatever a read on
// the way met; a change refused for the lock changes nothing and fails,
// which the 503 then says.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "http/handler.h"
#include "http/http_method.h"
#include "http/request_proxy.h"
#include "http/route_access.h"
#include "web/web_context.h"

class web_handler : public handler {
public:
    explicit web_handler(web_context& context) : context_(context) {}

    web_context& context() const { return context_; }

    // What fail() throws.
    class operation_failed : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The query parameter (decoded); "" when the request has none of that
    // name.
    static std::string query_param(const http_request_context& ctx, const std::string& name);
    // 200 with the no-cache headers and no body: the route's change was
    // carried out.
    static void send_ok(http_request_context& ctx);
    // What a JSON answer tells of: what the route read, or the outcome of
    // a change it carried out (see above).
    enum class json_of { read, change };
    // 200 with the no-cache headers and the JSON document (UTF-8). An
    // answer of what was read is not sent when the request met the
    // library's lock (the 503 instead); one of a change carried out is.
    static void send_json_answer(http_request_context& ctx, const Json::Value& value, json_of what = json_of::read);
    static void send_json_answer(http_request_context& ctx, const std::string& json_text, json_of what = json_of::read);
    // A command carried out ("Error 200 - OK", status 200), or one that
    // could not be (500).
    [[noreturn]] static void command_done(bool carried_out = true);
    // Logs why the operation failed and ends the request with the plain 500.
    [[noreturn]] static void fail(const std::string& why);
    // A change that could not be written to its files, and of which nothing
    // was kept (`error`: the errno of the failure). A full disk (ENOSPC,
    // EDQUOT) is for the person to mend, not a fault of the program: 507
    // with the sentence `disk_full` ("The server's disk is full; the
    // settings were not saved") and the reason disk_full, which the pages
    // word in the person's language and do not send again by themselves
    // (no Retry-After: waiting makes no room). Any other failure is
    // fail(failure): logged, the plain 500.
    [[noreturn]] static void change_not_saved(int error, const std::string& disk_full, const std::string& failure);
    // Relays the request to a service named in the settings (the speaker
    // service, the online services; http/request_proxy.h): the service's
    // status passed on, and the service reached also where it runs on this
    // computer.
    static void relay_to_service(http_request_context& ctx, const std::string& target, proxy_options options);
    // Throws the 503 of a locked library when the current request met the
    // lock (see above); a route that writes its own answer of what it read
    // calls it first, and a route whose change was not carried out before
    // it answers otherwise.
    static void refuse_if_library_locked();

protected:
    // The route added (for what it declares beyond its access: a smaller
    // body bound, handler_route::max_body_bytes).
    template <class H>
    handler_route& add_route(std::vector<handler_route>& routes, http_method method, const std::string& path,
                             void (H::*operation)(http_request_context&), route_access access) {
        H* self = static_cast<H*>(this);
        if (method != http_method_get && method != http_method_head) access.changes_state = true;
        return routes.emplace_back(
            method, path, [self, operation](http_request_context& ctx) { run_route([&] { (self->*operation)(ctx); }); },
            this, access);
    }

private:
    // Runs a route on the worker's thread, watching for the library's lock.
    static void run_route(const std::function<void()>& route);

    web_context& context_;
};
