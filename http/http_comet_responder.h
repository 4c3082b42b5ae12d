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
//   <the answer headers of the connection's server>
//
//   <data>                  (not for a HEAD request)
//
// and closes the connection (no Content-Length: the close ends the body).
//
// Bounds: at most limits::total clients wait at once, and at most
// limits::per_address of them from one peer address (the address the
// connection comes from, whatever X-Real-IP says); a subscription beyond
// is answered 503 by the worker and its connection is not taken. Clients
// whose subscription is older than max_age_ms are closed without an
// answer, and so are clients whose browser has gone (the peer closed its
// side). That happens at a push, at every subscribe (so abandoned tabs
// never pile up while nothing is pushed), and at sweep(), which the owner
// calls every 10 to 30 seconds (the audio player from its thread).
// close_all ends every waiting connection at once, for an owner that stops.
//
// A push never waits for a client: each answer is written without blocking
// as far as the client's connection takes it, and what is left is written
// by the responder's sender thread (started at the first such answer) as
// the client reads. A client keeps no more than its one answer queued (the
// bytes of a push are shared by all its clients); one that takes no byte
// of it for limits::stall_ms is dropped (its connection reset).
//
// Only the long-poll way is built (one answer, then close); a streaming way
// that keeps clients after an answer has no user.
//
// Threads: subscribe (HTTP workers), push and sweep (the owner) may run at
// once. The destructor closes every waiting connection without an answer
// and stops the sender; no call may run on another thread by then.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/http_socket.h"
#include "runtime/datetime.h"
#include "runtime/utc_clock.h"

class http_request_context;

// The bounds of an http_comet_responder.
struct long_poll_limits {
    std::size_t total = 256;       // clients waiting at once
    std::size_t per_address = 16;  // of them from one peer address
    int stall_ms = 5000;           // an answer not read for so long is dropped
};

class http_comet_responder {
public:
    static constexpr pt::datetime max_age_ms = 300000;  // 5 minutes

    using limits = long_poll_limits;

    explicit http_comet_responder(utc_clock clock = system_utc_clock(), limits bounds = limits());
    ~http_comet_responder();
    http_comet_responder(const http_comet_responder&) = delete;
    http_comet_responder& operator=(const http_comet_responder&) = delete;

    // "application/octet-stream" at construction.
    void set_content_type(const std::string& type);
    std::string content_type() const;

    // Takes the request's connection and keeps the client waiting; raises
    // http_exception 503 (the connection left to the worker) when the
    // bounds are reached.
    void subscribe(http_request_context& ctx);
    // Answers every waiting client with the data and closes it; never waits
    // for a client to read.
    void push(const char* data, std::size_t length);
    void push(const std::string& data) { push(data.data(), data.size()); }
    // Closes the clients that are too old or gone.
    void sweep();
    // Closes every waiting client without an answer (the owner stops);
    // answers still being written are dropped too.
    void close_all();

    // Clients waiting now.
    std::size_t waiting() const;
    // Answers still being written (their clients read slowly).
    std::size_t sending() const { return sending_count_.load(); }

private:
    using steady = std::chrono::steady_clock;

    struct waiting_client {
        std::unique_ptr<http_socket> connection;  // null once it failed
        uint32_t address = 0;                     // of the peer
        pt::datetime since = 0;                   // UTC
    };
    struct sending_client {
        std::unique_ptr<http_socket> connection;
        std::shared_ptr<const std::string> answer;
        std::size_t sent = 0;
        steady::time_point last_progress;
    };
    using progress = send_progress;

    // Moves the clients that are too old or gone out of `clients` into `dead`.
    void split_dead(std::vector<waiting_client>& clients, std::vector<waiting_client>& dead, pt::datetime now);
    static void drop(std::unique_ptr<http_socket>& connection);
    // Writes what the connection takes now, without waiting.
    static progress send_more(sending_client& client);
    // The sender thread: writes the rest of the answers as their clients read.
    void sender_loop();

    utc_clock clock_;
    const limits bounds_;
    mutable std::mutex lock_;
    std::string content_type_;
    std::vector<waiting_client> clients_;

    // Answers handed to the sender (under lock_), and its state.
    std::vector<sending_client> to_send_;
    std::condition_variable wake_;
    std::thread sender_;
    bool stopping_ = false;
    bool drop_sending_ = false;
    std::atomic<std::size_t> sending_count_{0};
};
