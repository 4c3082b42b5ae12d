#pragma once
// http_request: one request read from a connection.
//
// read() takes the request line, the headers and a Content-Length body.
// The head is taken only whole: every line ends in LF or CR LF (a bare LF
// stays accepted: old renderers send it), and the head in its empty line.
// Header values are normalised: the white space around a value (spaces and
// tabs, as HTTP allows after the ":") goes and runs of it inside a value
// become one space. A later header of a name replaces an earlier one,
// except Host and Content-Length (two of either are refused, below).
// Failures:
//   - a request cut short: the end of data before the line end of the
//     request line or of a header line, before the empty line, or before
//     the last byte of the body raises http_exception 400 with the refusal
//     cut_short; the worker closes the connection without an answer and
//     nothing of the request is carried out;
//   - the lines of RFC 9112 sections 2.2, 3 and 5.2: a CR without its LF
//     anywhere in the head ("a CR without its LF in the request head"), a
//     header line that starts with white space (obs-fold: "a folded header
//     line"), a request line that is not three words method, target and
//     version ("a malformed request line") raise http_exception 400; a
//     version other than HTTP/1.0 and HTTP/1.1 505 ("an HTTP version other
//     than 1.0 and 1.1"); an absolute-form target without a plain host 400
//     (parse_request_line);
//   - a malformed header line (a name or value run of 0 or more than 4095
//     bytes, a missing ":", a value over 4096 bytes, a space or tab inside a
//     name or before the ":", a NUL or other control byte) raises
//     http_exception 400
//     (refusal "malformed header line"): the worker answers 400 and closes;
//   - two Host headers (refusal "two Host headers"), and in HTTP/1.1 a Host
//     header without a value (refusal "an empty Host header"): 400 the same
//     way (RFC 9112 section 3.2). A request without Host is taken;
//   - a body whose end is in doubt (RFC 9112 section 6.3): two
//     Content-Length headers, even equal ones ("two Content-Length
//     headers"); a Content-Length that is not decimal digits alone, such as
//     "+5", "5abc", "0x10", "5, 5" or a number beyond 64 bits ("a
//     Content-Length that is not a number"); Content-Length together with
//     Transfer-Encoding ("Content-Length together with
//     Transfer-Encoding"); a Transfer-Encoding in HTTP/1.0, or whose last
//     coding is not chunked ("a body in a transfer coding other than
//     chunked"): 400 the same way. A chunked body is not read: 411 (refusal
//     "a chunked body, without its Content-Length"), so that the client
//     sends its length;
//   - a request beyond the http_limits (request line, header count, header
//     bytes, body size, a negative Content-Length) raises http_exception 400
//     (refusal "over the request limits"): the worker answers 400 and
//     closes;
//   - a body whose whole length its budget cannot hold (here, or where the
//     server's collector admitted it: no room could be reserved, no
//     temporary file made) raises http_exception 503 with a sentence and
//     Retry-After (refusal over_budget, or what the collector says): the
//     worker answers it and closes. The room is found before a byte of the
//     body is asked for, so a body once admitted is never refused for room
//     later;
//   - a body that its collector could not keep because the disk of its
//     temporary file is full (ENOSPC, EDQUOT) raises http_exception 507
//     with a sentence and the reason disk_full, without Retry-After:
//     sending it again helps only once there is room on that disk, which
//     waiting does not bring;
//   - errors of the stream (a receive time-out) pass through as pt::estream*.
#include <map>
#include <memory>
#include <string>

#include "http/body_budget.h"
#include "http/http_limits.h"
#include "http/http_message.h"
#include "http/http_method.h"

namespace pt {
class instm;
}
class http_socket;

class http_request : public http_message {
public:
    http_request() = default;
    virtual ~http_request();

    // read_head, then read_body.
    void read(pt::instm& stream, const http_limits& limits = http_limits());
    // The request line and the headers.
    void read_head(pt::instm& stream, const http_limits& limits = http_limits());
    // The body of a Content-Length (after read_head), its whole length
    // taken from `budget` first (none: no budget); the request holds it
    // until release_body() or its end.
    void read_body(pt::instm& stream, const http_limits& limits = http_limits(),
                   const std::shared_ptr<body_budget>& budget = nullptr);
    // The same from a connection: a body the server's collector kept whole
    // in memory is taken over without a copy; one it kept in a temporary
    // file is read from it once, under the share of `budget` that the
    // worker waited for (http/body_admission.h); one it refused raises its
    // 503 at once; otherwise it is read as above, its share counted for
    // the connection's client address, after "100 Continue" when the
    // client waits for it (call it only for an admitted request).
    void read_body(http_socket& socket, const http_limits& limits = http_limits(),
                   const std::shared_ptr<body_budget>& budget = nullptr);
    // Frees the body and gives its share of the budget back (the handler is
    // done with it); the memory of a large body read from its file may be
    // kept for the next one. True for a body of a megabyte or more (its
    // handler's work is free again too: the caller may give it back to
    // the system).
    bool release_body();
    // What the body holds of its budget (null without a body).
    const std::shared_ptr<body_budget::share>& body_share() const { return body_share_; }

    // The refusal of a request the client cut short.
    static const char* const cut_short;
    // The refusal of a body its budget has no room for.
    static const char* const over_budget;
    // The sentence of a 503 for want of room for a body.
    static std::string busy_text();
    // The reasons (http_exception::reason) of a 503 before the body: no room
    // for it (other uploads hold it), or no place to keep it (no temporary
    // file, not read back).
    static const char* const room_reason;
    static const char* const body_not_kept_reason;
    // The reason of a 507: the disk is full, nothing of the request was
    // kept (also the routes' own, for a file they could not write), and
    // the sentence of one for a body.
    static const char* const disk_full_reason;
    static std::string disk_full_text();

    // Splits at spaces (empty pieces dropped; the SSDP listener reads its
    // datagrams so, read_head checks the line first). Fewer than two pieces: false,
    // nothing set. Else method text, method, URI, path (URI before the first
    // "?"), version (0 with two pieces, else piece 3 without "HTTP/": 0.9,
    // 1.0, 1.1 or 3) and the line joins the raw lines.
    // A target in absolute form ("http://host:port/path?query", RFC 9112
    // section 3.2.2; http or https, any case) gives its path and query as
    // URI ("/" for an empty path) and its authority as target_authority;
    // read_head refuses one without a host, with user information or a
    // fragment (400, "an absolute request target without a plain host")
    // and lets the authority stand for the Host header, so that the Host
    // rule decides whether it names this server.
    bool parse_request_line(const std::string& line);

    // The Content-Length: 0 without the header, -1 when it is not a number
    // (read_head refuses such a request), beyond any limit as sent.
    int64_t content_length() const;
    // Whether the client waits for "100 Continue" before it sends the body
    // (HTTP/1.1 and "Expect: 100-continue").
    bool expects_continue() const;

    // Whether the head announces a body (a Content-Length other than 0, or
    // a Transfer-Encoding).
    bool announces_body() const;

    // Whether the client asks for a refusal as problem details (RFC 9457):
    // its Accept names "application/problem+json" (the pages do).
    bool accepts_problem_details() const;

    // The URI's query, parsed on first use (lower-cased names, decoded values,
    // later names win; pieces without exactly one "=" or with an empty name
    // or value are ignored).
    const std::map<std::string, std::string>& get_query_params();
    const std::string& get_path() const { return path; }

    // Writes the request to the log:
    //   - nothing parsed: warning message + ": empty request!";
    //   - level above debug: verbose message + " " + request line unless quiet;
    //   - debug: the message, then "** " + each raw line, the value of an
    //     Authorization header masked.
    // Access tokens in the lines are cut to their first 8 characters
    // (loggable_uri).
    void log_message(const std::string& message, bool quiet) const;

    http_method method = http_method_any;
    std::string method_text;
    std::string uri;
    std::string path;
    std::string body;
    // Why read raised 400, 411, 505 or 503: cut_short, "over the request
    // limits", "malformed header line", "two Host headers", "an empty Host
    // header", the line and framing refusals above, over_budget or what the
    // body's collector said.
    std::string refusal;
    // The authority of an absolute-form target ("" for any other form).
    std::string target_authority;

private:
    // The Content-Length and Transfer-Encoding checks of read_head.
    void check_framing();
    // The body's announced length (0: none), within the limits (else 400).
    int64_t body_length(const http_limits& limits);
    // `share` holds the whole length already.
    void read_body_bytes(pt::instm& stream, int64_t length, std::unique_ptr<body_budget::share> share);
    // 503 with Retry-After; `reason` for the log, `sentence` for the client.
    [[noreturn]] void refuse_for_room(const std::string& reason, const std::string& sentence);
    // 507 without Retry-After; `reason` for the log.
    [[noreturn]] void refuse_for_disk(const std::string& reason);

    // What the body holds of its budget (copies of the request share it).
    std::shared_ptr<body_budget::share> body_share_;
    std::map<std::string, std::string> query_;
    bool query_parsed_ = false;
    bool bad_target_ = false;  // an absolute form read_head refuses
};
