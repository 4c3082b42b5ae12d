#include "http/memory_answer.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"
#include "http/kept_head_stream.h"
#include "runtime/estream.h"
#include "runtime/logger.h"

namespace {

// The route that takes the request line of the bytes, when it is the first
// that does (as http_server_state::admit chooses) and answers from memory.
const handler_route* memory_route(http_server_state& state, const std::string& bytes) {
    const std::vector<handler_route>& routes = state.routes();
    if (std::none_of(routes.begin(), routes.end(), [](const handler_route& r) { return r.from_memory; }))
        return nullptr;
    // The request line, read as the worker reads it (a line the two read
    // differently only costs a worker: the route is checked again below).
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string::npos) return nullptr;
    const std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string::npos) return nullptr;
    http_request head;
    if (!head.parse_request_line(bytes.substr(start, end - start))) return nullptr;
    for (const handler_route& r : routes) {
        if (r.matches(head)) return r.from_memory ? &r : nullptr;
    }
    return nullptr;
}

}  // namespace

memory_answer answer_from_memory(http_server_state& state, std::unique_ptr<http_socket>& socket, bool quiet) {
    http_socket& s = *socket;
    const std::string& bytes = s.received();
    const handler_route* route = memory_route(state, bytes);
    if (route == nullptr) return memory_answer::not_taken;
    // A head that the collector did not find whole (cut short by the head
    // limits, or malformed) is the worker's to refuse.
    if (s.head_bytes() == 0) return memory_answer::not_taken;

    const auto started = std::chrono::steady_clock::now();
    // What goes to a worker from here goes with its head, read once.
    http_request* const kept = read_kept_head(s, state.settings().limits);
    if (kept == nullptr) return memory_answer::not_taken;
    http_request& request = *kept;
    if (request.method == http_method_any || request.announces_body()) return memory_answer::not_taken;

    http_request_context ctx(socket, request, s.get_ip(), s.get_port());
    http_server_state::destination target;
    try {
        target = state.admit(ctx);
    } catch (...) {
        return memory_answer::not_taken;  // refused: the worker answers it
    }
    if (target.route != route) return memory_answer::not_taken;

    request.log_message("Processing HTTP message", quiet);
    s.collect_answer();
    try {
        state.run(ctx, target);
    } catch (pt::estream* e) {
        delete e;
        s.discard_answer();
        return memory_answer::not_taken;
    } catch (...) {
        s.discard_answer();
        return memory_answer::not_taken;
    }
    if (ctx.kept()) return memory_answer::done;  // its keeper owns it now
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    LOG_VERBOSE << "Request processed in " << ms << " ms";
    bool sent = true;
    try {
        sent = s.send_answer_now();
    } catch (pt::estream* e) {
        delete e;
        s.abort();
    }
    if (!sent) return memory_answer::sending;
    // Nothing came after the head when it was read a moment ago: closed
    // without looking for more.
    s.finish(!s.emptied());
    socket.reset();
    return memory_answer::done;
}
