#pragma once
// http_comet_responder: holds HTTP clients that wait for the next piece of
// data ("long poll") and answers all of them when it comes.
//
// A request handler hands over its connection with subscribe(); the HTTP
// worker then neither writes nor closes it (the connection is taken from the
// worker, http_request_context::take_socket). A push() answers every waiting
// client exactly once:
//
//   HTTP/1.1 200 OK
//   Date: ...
//   Connection: close
//   Content-Type: <content type>
//   Cache-Control: no-cache, no-store
//   Pragma: no-cache
//   Expires: 0
//
//   <data>
//
// and closes the connection (no Content-Length: the close ends the body).
//
// Clients whose subscription is older than max_age_ms are closed without an
// answer, and so are clients whose browser has gone (the peer closed its
// side). That happens at a push, at every subscribe (so abandoned tabs never
// pile up while nothing is pushed), and at sweep(), which the owner calls
// every 10 to 30 seconds (the audio player from its thread). close_all ends
// every waiting connection at once, for an owner that stops.
//
// Only the long-poll way is built (one answer, then close); a streaming way
// that keeps clients after an answer has no user.
//
// Threads: subscribe (HTTP workers), push and sweep (the owner) may run at
// once. The list is swapped out under the lock and written outside it, so a
// slow browser never holds up subscriptions; every kept connection has a
// 2-second send time-out, so a browser that stops reading cannot hold up
// the others for long. The destructor closes every waiting connection
// without an answer; no call may run on another thread by then.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/utc_clock.h"

class http_request_context;
class http_socket;

class http_comet_responder {
public:
    static constexpr pt::datetime max_age_ms = 300000;  // 5 minutes
    static constexpr int send_timeout_ms = 2000;

    explicit http_comet_responder(utc_clock clock = system_utc_clock());
    ~http_comet_responder();
    http_comet_responder(const http_comet_responder&) = delete;
    http_comet_responder& operator=(const http_comet_responder&) = delete;

    // "application/octet-stream" at construction.
    void set_content_type(const std::string& type);
    std::string content_type() const;

    // Takes the request's connection and keeps the client waiting.
    void subscribe(http_request_context& ctx);
    // Answers every waiting client with the data and closes it.
    void push(const char* data, std::size_t length);
    void push(const std::string& data) { push(data.data(), data.size()); }
    // Closes the clients that are too old or gone.
    void sweep();
    // Closes every waiting client without an answer (the owner stops).
    void close_all();

    // Clients waiting now.
    std::size_t waiting() const;

private:
    struct waiting_client {
        std::unique_ptr<http_socket> connection;  // null once it failed
        bool headers_sent = false;
        pt::datetime since = 0;  // UTC
    };

    void send_headers(waiting_client& client, const std::string& type);
    // Moves the clients that are too old or gone out of `clients` into `dead`.
    void split_dead(std::vector<waiting_client>& clients, std::vector<waiting_client>& dead, pt::datetime now);
    static void drop(waiting_client& client);

    utc_clock clock_;
    mutable std::mutex lock_;
    std::string content_type_;
    std::vector<waiting_client> clients_;
};
