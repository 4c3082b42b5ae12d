#pragma once
// http_client_thread: the worker of one accepted connection (autofree),
// started once the connection's request head has come (the server's head
// collector read it, http/head_collector.h). It reads the request,
// dispatches it (http/http_server_state.h), answers errors and closes the
// connection, unless a handler kept it (the long-poll responder). One
// request per connection: every answer says "Connection: close".
//
// Slow clients: the request head (request line and headers) must arrive
// within the settings' head time-out from the connection's start, however
// its bytes trickle in (the collector sees to it, and the worker for what
// it reads of the head beyond); the body of an admitted request has come
// whole before the worker starts (the collector's floor rate, and the
// receive time-out for each read of what it did not collect); a send that
// makes no progress for the send time-out fails.
//
// Error answers:
//   - a request line without a known method or not of three words, a CR
//     without its LF, a folded or malformed header line, a body whose end
//     is in doubt or a request beyond the limits: 400 with the Server
//     header (when there is a token) and the no-cache headers, no body
//     ("Request refused: <why>" logged at info, at most once every 10 s for
//     each reason, with the number refused meanwhile: http/refusal_log.h);
//     a chunked body: 411 the same way; an HTTP version other than 1.0 and
//     1.1: 505 the same way; a body longer than its route takes
//     (handler_route::max_body_bytes): 413 before the body is asked for,
//     and a body for which neither the memory nor the disk budget has room
//     (http/body_budget.h): 503 with Retry-After, each with a sentence that
//     says why; a request the
//     client cut short (its head or body not whole when it closed): nothing
//     carried out, the connection closed without an answer, logged as a
//     refusal; a read error or time-out: the warning "Error during HTTP
//     processing." and the connection closed without an answer; a client
//     that closes before sending anything: dropped without a log line;
//   - http_exception from a handler: "Error <n> - <text>" (and ": <detail>"
//     when it carries one) as HTML, or problem details for a refusal with a
//     reason to a client that asks for them (send_error_page), with the
//     Server header, the exception's headers and the no-cache headers; 204
//     has no body (Content-Length 0), 304 neither body nor no-cache headers.
//     The line "Error while processing <uri> : Error <n> - ..." is logged
//     at info at most once every 10 s for each kind (the status and the
//     route), with the number of that kind meanwhile
//     (http_server_state::request_errors);
//   - http_invalid_ip_exception: the warning "Refused request from unallowed
//     IP <a.b.c.d>" and 403 with a sentence naming the address and where
//     the owner admits it, as problem details with the reason
//     "address_not_admitted" ("address_not_admitted_proxied" for a client
//     that a proxy on this computer names) and the value "address" to a
//     client that asks for them (the body, if any, left unread);
//   - a socket error: "Error while writing on socket for IP <a.b.c.d>" and a
//     reset; a client that closed the connection (reset or broken pipe:
//     every seek of a player ends its stream so) is logged at info as
//     "Client <a.b.c.d> closed the connection during the answer to <uri>";
//   - anything else: "Unknown Error!!" and 500;
//   - no route and no handler (a request the checks refused has its own
//     answer, and is not counted as such): the warning "No matching handler
//     found! (Verb=<method>, Path=<path>)" (at most once every 10 s, with
//     the number meanwhile) and 404 without body;
//   - a Host that names another server: 421, and a browser's request that
//     changes state without proof of its site: 403, each with a line that
//     says what to do (http/access_policy.h).
// Every answer says its length: one without body "Content-Length: 0"
// (except 304, whose length would describe the client's copy).
// The head is read once: on the accept thread for a request with a body
// (handed over with the connection, http_socket::take_request), else here.
// It is checked (Host, route, same-site rule, rights) before the body
// is read, once: on the accept thread for a request with a body
// (http_server_state::admitted); a request refused there leaves its body
// unread. The body's share of the budget goes back as the answer starts
// going out, the body when the handler returns. Logged URIs
// show at most the first 8 characters of an access token.
// Once any byte of an answer was written, an error never gets a second
// answer: the connection is reset instead.
//
// After an answer of 1 MiB or more written through the connection's stream
// (a whole listing, a big document; not a file sent past the stream), the
// memory malloc holds free goes back to the system.
//
// Derived workers give the product token of the Server header
// (server_token) and clear `quiet_` to have each request logged at verbose
// level.
#include <memory>
#include <mutex>
#include <string>

#include "http/http_server_state.h"
#include "http/interruptible.h"
#include "runtime/thread.h"

class http_exception;
class http_request_context;
class http_socket;

class http_client_thread : public pt::thread, public interruptible {
public:
    // Registers the thread in the server's workers list; the owner then
    // calls start().
    http_client_thread(std::shared_ptr<http_server_state> state, std::unique_ptr<http_socket> socket);
    ~http_client_thread() override;

    // The product text of the Server header; "" writes none.
    virtual std::string server_token() = 0;

    void interrupt_io() override;

protected:
    void execute() override;
    // Closes the connection when still owned, then leaves the workers list.
    void cleanup() override;

    bool quiet_ = true;

private:
    void serve_request();
    // A request beyond the limits or malformed (400, 411, 505), a body over
    // its route's bound (413) or its budget (503): answered, logged at info;
    // one cut short: closed without an answer, logged the same way.
    void refuse_request(const class http_request& request, const http_exception& e);
    // The page of an http_exception: "Error <n> - <text>" (and ": <detail>",
    // escaped), its headers, the Server header and the no-cache headers.
    // `problem`: a refusal with a reason, for a client that asked for
    // problem details: {"title", "status", "detail" (the sentence),
    // "reason", "values": {name: value}} as application/problem+json.
    void send_error_page(const http_exception& e, bool problem = false);
    // "No matching handler found!", at most once every 10 s.
    void log_unmatched(const class http_request& request);
    // An answer without body: status line, Date, Connection, Server, and
    // the no-cache headers when asked.
    void answer_plain(int status, bool no_cache);
    // False when the connection had to be reset. `target`: where the
    // request went (none when the checks refused it), the kind of the error
    // for its log line.
    bool answer_exception(http_request_context& ctx, const http_exception& e,
                          const http_server_state::destination& target);
    void close_socket();
    void abort_socket();

    std::shared_ptr<http_server_state> state_;
    std::mutex socket_lock_;
    std::unique_ptr<http_socket> socket_;
};
