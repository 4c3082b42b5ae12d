#pragma once
// http_query: one outgoing HTTP request and its response. Two ways to run it:
//
//   - libcurl (perform(false)): http and https, redirects followed inside
//     libcurl. Every caller uses it except the audio player's stream reader.
//   - a plain socket (perform(true)): HTTP/1.0 over a pt::ipstream, http
//     only, at most four redirects. With headers_only set it stops after the
//     response head and leaves the connection open, so that a stream reader
//     can go on reading an endless internet-radio stream from stream().
//
//   http_query q("https://api.example.org/v3/search?q=x");
//   q.add_header("Accept", "application/json");
//   if (q.perform(false) && q.succeeded()) use(q.body());
//
// perform() is true when a response was received, whatever its status; the
// status is kept (status(), from the last response of a redirect chain), and
// succeeded() is true only for 200-299. An error page is never an answer:
// fetch_url gives "" for it.
//
// Safety of outbound requests (libcurl path):
//   - server certificates are verified (peer and host name) against the
//     system's CA store;
//   - only http and https, also for redirects; at most 10 redirects;
//   - connect time-out, total time-out, and an abort when the transfer
//     stalls (less than 1 byte per second, as libcurl averages it, for the
//     stall time);
//   - the body is capped (max_body_size); a larger answer is a failure;
//   - no Host header of our own: libcurl writes the right one, with the port,
//     also after a redirect to another host;
//   - the query text of a URL (API keys) never reaches the log;
//   - with target_scope::outside (a request made for a client,
//     http/outbound_target.h) every connection libcurl opens, redirects
//     included, is checked at the address it connects to, and no proxy of
//     the environment is used (the proxy would be the address connected
//     to). A refused address fails the request.
// The socket path has the same cap, a receive and send time-out on the
// socket, and follows only 301, 302, 303, 307 and 308 (a relative Location
// is resolved against the current URL); its Host header carries the port
// when it is not 80. With target_scope::outside it resolves each hop's
// host itself, checks the address and connects to that address.
//
// The response headers are those of the final response of a redirect chain
// (the raw lines keep the status lines of every response). Header lines
// that the caller adds never contain CR or LF (control bytes become spaces)
// and a name that is not a plain token is dropped.
//
// Threads: a query is used by one thread; interrupt() may be called from any
// other thread to make a running perform() (either path) or a read from
// stream() end with a failure. libcurl is initialised once per process:
// main calls http_query::global_init() before it starts any thread (a later
// call does nothing; perform() calls it too, for programs that forgot).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/http_message.h"
#include "http/outbound_target.h"
#include "http/url.h"

namespace pt {
class ipstream;
}

class http_query {
public:
    // Default limits.
    static constexpr int64_t default_max_body_size = int64_t(32) << 20;  // 32 MiB
    static constexpr int default_connect_timeout_ms = 10000;
    static constexpr int default_total_timeout_ms = 300000;
    static constexpr int default_stall_timeout_ms = 30000;
    static constexpr int max_socket_redirects = 4;

    explicit http_query(const std::string& url_text);
    virtual ~http_query();
    http_query(const http_query&) = delete;
    http_query& operator=(const http_query&) = delete;

    // Appends "name: value" to the request headers, in order.
    void add_header(const std::string& name, const std::string& value);
    // Makes the request a POST of the body with "Content-Type:
    // application/x-www-form-urlencoded" and the charset of the kind (0
    // ISO-8859-1, 1 UTF-8, any other none). An empty body means GET.
    void set_post(const std::string& body, int charset_kind);
    // Replaces the URL's path part (path and query), e.g. "/3/movie/5?x=1".
    void set_path(const std::string& path);
    const url& get_url() const { return url_; }

    // Limits; call before perform(). Values <= 0 keep the default.
    void set_max_body_size(int64_t bytes);
    // connect: establishing the connection; total: the whole transfer
    // (libcurl path); stall: libcurl's low-speed time (less than 1 byte per
    // second, averaged over a few seconds); on the socket path the socket's
    // receive and send time-out, also while a stream reader reads from
    // stream().
    void set_timeouts(int connect_ms, int total_ms, int stall_ms = 0);
    // Which addresses the request may connect to (default: any).
    void set_target_scope(target_scope scope) { scope_ = scope; }
    // libcurl path: the URL's own host and port name a service that the
    // administrator configured (a network speaker's or an online service's
    // address in the settings): a connection to that host's addresses at
    // that port is taken whatever the scope says, so that a service on this
    // computer keeps answering clients on the network. Every other hop
    // (a redirect elsewhere) is still checked by the scope.
    void set_configured_service(bool configured) { configured_service_ = configured; }

    // Socket path: stop after the response head and keep the connection
    // open for stream().
    void set_headers_only(bool on) { headers_only_ = on; }
    // A test the libcurl path makes about once a second (and the socket path
    // before it connects): true aborts the transfer, e.g.
    //   q.set_cancel_check([this] { return get_signaled(); });
    void set_cancel_check(std::function<bool()> check) { cancel_check_ = std::move(check); }
    // libcurl path: a failed transfer is logged at warning level unless the
    // caller reports failures itself (then at debug level only), e.g. a
    // client of an online service that logs an outage once.
    void set_failures_logged(bool logged) { failures_logged_ = logged; }

    // Runs the request; callers pass depth 0. See above.
    bool perform(bool use_socket, int depth = 0);

    // Any thread: ends a running or later perform() and stream reads.
    void interrupt();

    // The HTTP status of the (last) response; 0 before one was received.
    int status() const { return status_; }
    // A response with a status of 200-299 was received.
    bool succeeded() const { return status_ >= 200 && status_ <= 299; }
    const http_message& response_headers() const { return response_headers_; }
    const std::string& body() const { return body_; }
    // Why the last perform() on the libcurl path got no response (libcurl's
    // text); "" after a response.
    const std::string& failure() const { return failure_; }
    // The open connection after perform(true) with headers_only; null
    // otherwise. The query keeps owning it.
    pt::ipstream* stream() const { return stream_.get(); }

    // libcurl's global initialisation (once per process) and its release.
    static void global_init();
    static void global_cleanup();
    // Tests and private deployments: a CA bundle to trust in place of the
    // system's store ("" = the system's). Process-wide.
    static void set_ca_file(const std::string& path);

    // The URL as it may appear in a log line: without user information and
    // without the query (API keys travel there).
    static std::string loggable_url(const url& u);

private:
    bool perform_curl();
    bool perform_socket(int depth);
    bool read_socket_body();
    void close_stream();
    bool cancelled() const;

    static size_t header_callback(char* data, size_t size, size_t count, void* self);
    static size_t write_callback(char* data, size_t size, size_t count, void* self);
    static int progress_callback(void* self, int64_t, int64_t, int64_t, int64_t);
    // The host of a socket-path hop as the address to connect to; "" when
    // it does not resolve or the scope refuses it.
    std::string socket_target(const std::string& host, int port) const;

    url url_;
    std::string post_body_;
    int post_charset_kind_ = 1;
    std::vector<std::string> request_headers_;
    http_message response_headers_;
    std::string body_;
    int status_ = 0;
    bool headers_only_ = false;
    target_scope scope_ = target_scope::any;
    bool configured_service_ = false;
    bool body_too_large_ = false;
    bool failures_logged_ = true;
    std::string failure_;
    int64_t max_body_size_ = default_max_body_size;
    int connect_timeout_ms_ = default_connect_timeout_ms;
    int total_timeout_ms_ = default_total_timeout_ms;
    int stall_timeout_ms_ = default_stall_timeout_ms;
    std::function<bool()> cancel_check_;
    std::atomic<bool> interrupted_{false};
    std::mutex stream_lock_;  // guards stream_ against interrupt()
    std::unique_ptr<pt::ipstream> stream_;
};

// The body of a GET on the libcurl path when the response status is
// 200-299; "" for any failure or any other status (logged at warning level).
std::string fetch_url(const std::string& url_text);
