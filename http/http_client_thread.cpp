#include "http/http_client_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <json/value.h>
#include <json/writer.h>

#include "http/body_admission.h"
#include "http/http_exception.h"
#include "http/http_invalid_ip_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"
#include "http/http_utils.h"
#include "http/refusal_log.h"
#include "http/status_text.h"
#include "runtime/estream.h"
#include "runtime/ipaddress.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "utils/str_utils.h"
#include "utils/xml_escape.h"

namespace {

// Answers written through the stream from this size on are followed by
// pt::release_free_memory.
constexpr long long large_answer_bytes = 1 << 20;

// What a client outside the allowed addresses is told: a sentence, and for
// a client that asks for problem details (the pages) the reason in one word
// with the address, so that the page words it in the person's language.
http_exception not_admitted(const client_address& client) {
    if (client.unnamed) {
        // A proxy on this computer that forwards without naming its client
        // for certain: the address at hand is the proxy's, and no entry but
        // "*" admits its clients, so naming it would mislead the owner.
        return http_exception(403,
                              "this server does not admit requests that a proxy on this computer forwards without "
                              "naming their client in X-Real-IP (beside X-Forwarded-For or Forwarded, as the address "
                              "the proxy added last there); only the allowed address \"*\" admits them")
            .reason("address_not_admitted_unnamed", {})
            .unlogged();
    }
    // A client that a proxy on this computer names is outside this
    // computer whatever its address: "localhost" and "subnet" never admit
    // it by an address of this computer, nor an IPv6 one by anything but
    // "*".
    const std::string sentence = "this server does not admit requests from " + client.text +
                                 (client.proxied ? " (named by a proxy on this computer, so from outside it)" : "") +
                                 "; its owner can add the address to the allowed addresses in the server's settings";
    return http_exception(403, sentence)
        .reason(client.proxied ? "address_not_admitted_proxied" : "address_not_admitted", {{"address", client.text}})
        .unlogged();
}

// The stream errors are heap objects thrown by pointer; anything of ours
// that escapes is deleted here.
template <typename Fn>
bool swallow_stream_errors(Fn fn) {
    try {
        fn();
        return true;
    } catch (pt::estream* e) {
        delete e;
    } catch (...) {
    }
    return false;
}

// Gives a request's body and its share of the budget back when it goes
// out of scope; `freed_large` tells whether it was a large body.
class body_release {
public:
    body_release(http_request& request, bool& freed_large) : request_(request), freed_large_(freed_large) {}
    ~body_release() { freed_large_ = request_.release_body(); }
    body_release(const body_release&) = delete;
    body_release& operator=(const body_release&) = delete;

private:
    http_request& request_;
    bool& freed_large_;
};

}  // namespace

http_client_thread::http_client_thread(std::shared_ptr<http_server_state> state, std::unique_ptr<http_socket> socket)
    : pt::thread(true), state_(std::move(state)), socket_(std::move(socket)) {
    set_stack_size(state_->settings().worker_stack_size);
    state_->workers().add(this);
}

http_client_thread::~http_client_thread() = default;

void http_client_thread::interrupt_io() {
    std::lock_guard<std::mutex> guard(socket_lock_);
    if (socket_) socket_->interrupt();
}

void http_client_thread::cleanup() {
    std::unique_ptr<http_socket> s;
    {
        std::lock_guard<std::mutex> guard(socket_lock_);
        s = std::move(socket_);
    }
    if (s) swallow_stream_errors([&] { s->close(); });
    s.reset();
    // Last: from here on stop_all no longer sees this thread, which is
    // deleted right after cleanup. The state (with the list) stays alive
    // through state_ until then.
    state_->workers().remove(this);
}

void http_client_thread::close_socket() {
    if (socket_) swallow_stream_errors([&] { socket_->finish(); });
}

void http_client_thread::abort_socket() {
    if (socket_) swallow_stream_errors([&] { socket_->abort(); });
}

void http_client_thread::execute() {
    pt::set_thread_name("http_client_thread");
    try {
        serve_request();
    } catch (pt::estream* e) {
        delete e;
        LOG_WARN << "Error during HTTP processing.";
        close_socket();
    } catch (...) {
        LOG_WARN << "Error during HTTP processing.";
        close_socket();
    }
}

void http_client_thread::answer_plain(int status, bool no_cache) {
    http_response r(*socket_, status);
    const std::string token = server_token();
    if (!token.empty()) r.get_header().add_server(token);
    if (no_cache) r.get_header().add_no_cache();
    r.send();
}

bool http_client_thread::answer_exception(http_request_context& ctx, const http_exception& e,
                                          const http_server_state::destination& target) {
    const int status = e.status();
    const char* text = status_text(status);  // an unknown code ends the request without answer
    if (socket_->any_written()) {
        LOG_INFO << "Error while processing " << loggable_uri(ctx.request().uri) << " : " << status
                 << " after the answer had started; connection reset";
        abort_socket();
        return false;
    }
    // A flood of failing requests (a script with a wrong name, a page of
    // another site) is one line of each kind every 10 s.
    long also = 0;
    if (status >= 400 && e.logged() && state_->request_errors(status, target).due(also)) {
        log_line line(log_info, __FILE__, __LINE__);
        line << "Error while processing " << loggable_uri(ctx.request().uri) << " : Error " << status << " - " << text
             << (e.detail().empty() ? std::string() : ": " + e.detail());
        note_more(line, also);
    }
    const bool problem = !e.reason().empty() && ctx.request().accepts_problem_details();
    swallow_stream_errors([&] { send_error_page(e, problem); });
    return true;
}

void http_client_thread::send_error_page(const http_exception& e, bool problem) {
    const int status = e.status();
    const bool no_body = status == 204 || status == 304;
    http_response r(*socket_, status);
    const std::string token = server_token();
    if (!token.empty()) r.get_header().add_server(token);
    for (const auto& h : e.headers()) r.get_header().add(h.first, h.second);
    if (status != 304) r.get_header().add_no_cache();
    if (problem && !no_body) {
        Json::Value details(Json::objectValue);
        details["title"] = status_text(status);
        details["status"] = status;
        details["detail"] = e.detail();
        details["reason"] = e.reason();
        Json::Value values(Json::objectValue);
        for (const auto& [name, value] : e.values()) values[name] = value;
        details["values"] = values;
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        writer["emitUTF8"] = true;
        // A value may be a path as posted: malformed bytes become U+FFFD.
        r.send_body("application/problem+json", str_utils::utf8_to_ansi(Json::writeString(writer, details)));
        r.send();
        return;
    }
    // The sentence may name what the client sent (a folder): it is text of
    // the page, never markup.
    const std::string body = no_body ? std::string()
                                     : "Error " + std::to_string(status) + " - " + status_text(status) +
                                           (e.detail().empty() ? std::string() : ": " + xml_escape_text(e.detail()));
    if (status != 304) r.send_html(body);
    r.send();
}

void http_client_thread::serve_request() {
    const http_server_settings& settings = state_->settings();
    http_socket& s = *socket_;

    // An answer made on the accept thread whose rest did not fit the
    // connection at once (http/memory_answer.h): only that rest to send.
    if (s.answer_pending()) {
        try {
            s.send_rest_of_answer();
        } catch (pt::estream* e) {
            delete e;
            LOG_ERROR << "Error while writing on socket for IP " << pt::iptostring(s.get_ip()).str();
            abort_socket();
            return;
        }
        close_socket();
        return;
    }

    const auto started = std::chrono::steady_clock::now();
    // The head the accept thread read already (for a request with a body),
    // else the head read here. The head has come (the server's head
    // collector waited for it): the rest of it, when the collector stopped
    // short (a head beyond what the limits allow), keeps the deadline from
    // the connection's start.
    std::unique_ptr<http_request> kept_head = s.take_request();
    http_request read_here;
    http_request& request = kept_head ? *kept_head : read_here;
    if (!kept_head) {
        if (settings.head_timeout_ms > 0) {
            s.set_read_deadline(s.opened_at() + std::chrono::milliseconds(settings.head_timeout_ms));
        }
        if (get_signaled() || s.get_eof()) {
            close_socket();
            return;
        }
        try {
            request.read_head(s, settings.limits);
            s.clear_read_deadline();
        } catch (const http_exception& e) {
            if (e.status() != 400 && e.status() != 411 && e.status() != 505) throw;
            refuse_request(request, e);
            return;
        }
    }
    if (request.method == http_method_any) {
        answer_plain(400, true);
        close_socket();
        return;
    }

    request.log_message("Processing HTTP message", quiet_);
    http_request_context ctx(socket_, request, s.get_ip(), s.get_port(), &socket_lock_);

    // The head is checked before a byte of the body is read: the Host, the
    // route, the same-site rule and the rights (http/access_policy.h). A
    // refused request leaves its body unread.
    bool reading_body = false;
    bool body_read = false;
    bool large_body = false;
    http_server_state::destination target;
    try {
        // The body's share of the budget goes back as the answer starts
        // going out, the body itself when the handler returns: both before
        // the client can have the answer, and send its next upload.
        const body_release release(request, large_body);
        target = state_->admitted(ctx);
        if (!target.found()) {
            log_unmatched(request);
            answer_plain(404, false);
        } else {
            reading_body = true;
            const int64_t bound = state_->body_bound(target);
            if (request.content_length() > bound) {
                // The route's own bound, or the server's, from the announced
                // length alone: before a byte of the body, and saying how
                // much is taken.
                request.refusal = bound < settings.limits.max_body_bytes ? "a body larger than its route takes"
                                                                         : "a body larger than the server takes";
                throw http_exception(413, "a body of at most " + std::to_string(bound) + " bytes is taken here");
            }
            // A body in a temporary file is read whole for its handler once
            // there is memory for it: waited for, never refused.
            if (!wait_for_body_room(s, settings.bodies, [this] { return get_signaled(); })) {
                close_socket();
                return;
            }
            request.read_body(s, settings.limits, settings.bodies);
            s.give_back_on_answer(request.body_share());
            reading_body = false;
            body_read = true;
            state_->run(ctx, target);
        }
    } catch (const http_exception& e) {
        if (reading_body) {
            if (e.status() != 400 && e.status() != 413 && e.status() != 503 && e.status() != 507) throw;
            refuse_request(request, e);
            return;
        }
        if (!answer_exception(ctx, e, target)) return;
    } catch (const http_invalid_ip_exception&) {
        long also = 0;
        if (state_->refused_addresses().due(also)) {
            log_line line(log_warn, __FILE__, __LINE__);
            line << "Refused request from unallowed IP " << ctx.get_client_ip_text();
            note_more(line, also);
        }
        if (!answer_exception(ctx, not_admitted(ctx.client()), target)) return;
    } catch (pt::estream* e) {
        if (reading_body) throw;  // a read error or time-out: no answer
        const int code = e->get_code();
        delete e;
        if (code == ECONNRESET || code == EPIPE) {
            // Every seek of a player ends the stream it was reading this way.
            LOG_INFO << "Client " << ctx.get_client_ip_text() << " closed the connection during the answer to "
                     << loggable_uri(request.uri);
        } else {
            LOG_ERROR << "Error while writing on socket for IP " << ctx.get_client_ip_text();
        }
        if (!ctx.kept()) abort_socket();
        return;
    } catch (...) {
        LOG_ERROR << "Unknown Error!!";
        if (ctx.kept()) return;
        if (socket_->any_written()) {
            abort_socket();
            return;
        }
        swallow_stream_errors([&] { answer_plain(500, true); });
    }

    if (ctx.kept()) {
        // The keeper owns the connection now (take_socket emptied socket_).
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    LOG_VERBOSE << "Request processed in " << ms << " ms";
    const bool large_answer = s.tell_out() >= large_answer_bytes || large_body;
    if (!body_read && request.announces_body()) {
        // The client may still be sending the body nobody read: let it
        // arrive, so that the answer is not lost to a reset.
        s.close_lingering(request.content_length());
    } else {
        close_socket();
    }
    // A large answer was made in memory (a whole listing, a big document),
    // or a large body handled, and is free again: its memory goes back to
    // the system rather than staying in this thread's malloc arena (the
    // buffer kept for the next large body stays).
    if (large_answer) pt::release_free_memory();
}

void http_client_thread::log_unmatched(const http_request& request) {
    // A run of them (a scanner asking for paths that are not there) is one
    // line every 10 s.
    long also = 0;
    if (state_->unmatched_requests().due(also)) {
        log_line line(log_warn, __FILE__, __LINE__);
        line << "No matching handler found! (Verb=" << request.method_text << ", Path=" << request.path << ")";
        note_more(line, also);
    }
}

void http_client_thread::refuse_request(const http_request& request, const http_exception& e) {
    // A flood of refused requests is one line every 10 s.
    long also = 0;
    if (state_->refused_requests(request.refusal).due(also)) {
        log_line line(log_info, __FILE__, __LINE__);
        line << "Request refused: " << request.refusal;
        note_more(line, also);
    }
    if (request.refusal == http_request::cut_short) {
        // The client is gone: nothing of its request is carried out, and
        // nothing is answered.
        close_socket();
        return;
    }
    if (e.detail().empty()) {
        answer_plain(e.status(), true);
    } else {
        // A refusal that waiting or a smaller request helps says so (with
        // its reason, to the pages).
        send_error_page(e, !e.reason().empty() && request.accepts_problem_details());
    }
    socket_->close_lingering(request.content_length());
}
