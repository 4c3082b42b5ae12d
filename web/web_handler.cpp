/*
 * Runs each web route with a per-thread watch for the library's lock and turns the route's failure
 * into the locked-library refusal when that watch reports it met the lock. run_route publishes the
 * watch through the thread-local route_watch, so refuse_if_library_locked and the JSON answer
 * helpers can ask it from deeper calls. The remaining helpers answer a request: they write a 200
 * answer on the socket or throw an http_exception, operation_failed or the refusal, which the
 * worker then answers.
 */
#include "web/web_handler.h"

#include <cerrno>
#include <utility>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "library/lock_refusal_watch.h"
#include "provider/library_locked.h"
#include "runtime/estream.h"
#include "runtime/logger.h"
#include "sdk/json_utils.h"

namespace {

// The watch of the route that runs on this thread (one request at a time
// runs on a worker's thread): refuse_if_library_locked asks it outside
// run_route's frame.
thread_local const lock_refusal_watch* route_watch = nullptr;

// True only while a route runs on this thread under run_route and its watch reports met(); outside
// run_route route_watch is null, so this is false.
bool route_met_lock() { return route_watch != nullptr && route_watch->met(); }

}  // namespace

void web_handler::run_route(const std::function<void()>& route) {
    const lock_refusal_watch watch;
    // std::exchange keeps the previous watch so that a nested run_route gets it back. The restore
    // destructor resets route_watch on every exit, throws included, so it never points at the
    // destroyed local watch.
    const lock_refusal_watch* const outer = std::exchange(route_watch, &watch);
    struct restore {
        const lock_refusal_watch* outer;
        ~restore() { route_watch = outer; }
    } restored{outer};
    try {
        route();
    } catch (const http_exception& e) {
        // A success or a not-modified thrown (command_done) is the route's own
        // answer, not a failure.
        if (e.status() >= 400 && e.status() != 503 && route_met_lock()) throw library_locked_refusal();
        throw;
    } catch (pt::estream*) {
        throw;  // the connection failed: nobody is left to answer, whatever the route met
    } catch (...) {
        // Any other exception, such as operation_failed from fail, also becomes the refusal when
        // the lock was met.
        if (route_met_lock()) throw library_locked_refusal();
        throw;
    }
}

void web_handler::refuse_if_library_locked() {
    if (route_met_lock()) throw library_locked_refusal();
}

std::string web_handler::query_param(const http_request_context& ctx, const std::string& name) {
    const auto& params = ctx.request().get_query_params();
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

void web_handler::send_ok(http_request_context& ctx) {
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send();
}

void web_handler::send_json_answer(http_request_context& ctx, const Json::Value& value, json_of what) {
    send_json_answer(ctx, json_to_string(value), what);
}

void web_handler::send_json_answer(http_request_context& ctx, const std::string& json_text, json_of what) {
    // Only an answer of what was read is checked. A change's answer is sent even when the lock was
    // met.
    if (what == json_of::read) refuse_if_library_locked();
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_json(json_text);
    response.send();
}

// Success is thrown as well: run_route leaves a 200 alone, and the worker writes the page.
void web_handler::command_done(bool carried_out) { throw http_exception(carried_out ? 200 : 500); }

void web_handler::relay_to_service(http_request_context& ctx, const std::string& target, proxy_options options) {
    // Both fields are forced whatever the caller set. The options are taken by value, so the
    // caller's copy is not changed.
    options.pass_status = true;
    options.configured_service = true;
    proxy_request(ctx, target, options);
}

void web_handler::change_not_saved(int error, const std::string& disk_full, const std::string& failure) {
    if (error == ENOSPC || error == EDQUOT) {
        throw http_exception(507, disk_full).reason(http_request::disk_full_reason);
    }
    fail(failure);
}

void web_handler::fail(const std::string& why) {
    // The reason is logged here because the 500 answer carries no body.
    LOG_ERROR << why;
    throw operation_failed(why);
}
