#pragma once
// http_socket: the stream of one HTTP connection (a pt::ipstream with
// 4096-byte buffers).
//
// Linux form of the connection options, set on every accepted socket:
//   - SO_RCVTIMEO with the server's receive time-out, so a client that sends
//     half a request (or nothing) cannot hold a worker: the blocked read
//     fails and the worker closes the connection;
//   - SO_SNDTIMEO with the server's send time-out, so a client that stops
//     reading (a stalled download) cannot hold a worker: a send that makes
//     no progress for that long fails (also a file body sent by sendfile)
//     and the connection is closed;
//   - TCP_NODELAY: answers are written whole through the buffer, and a file
//     body that follows its headers by sendfile() must not wait for the
//     delayed ACK of the header segment.
//
// A read deadline (set_read_deadline) bounds a whole phase of reading, not
// each read: the worker gives the request head one, so a client that
// trickles a byte now and then is cut off all the same. A read that reaches
// the deadline fails with ETIMEDOUT ("Couldn't read: Connection timed out").
//
// The connection's slot of its client address (connection_limiter) is
// given back as the connection ends: before the last bytes of its answer
// go out (finish, close_lingering: a client may connect again as soon as
// it has them), and in any case when the descriptor is closed, whoever
// closes it (a worker, the head collector, a long-poll keeper).
//
// any_written() tells whether a byte of an answer has been handed to the
// connection (through the stream or by sendfile): from then on a failure
// must close the connection, never write a second answer.
//
// A request body collected on the accept thread (http/head_collector.h)
// is kept after the head in the same bytes when it fits the in-memory
// buffer of a request (the room for all of it set aside when its head was
// admitted, its bytes read straight into it), and in a temporary file
// otherwise (keep_spilled), written as its bytes come; the worker's request
// takes it over (take_kept without a copy, or read once from the file
// under the share of the memory budget that its worker waited for,
// keep_body_share). The request head the accept thread read, and what its
// checks decided about it, travel with it too (keep_request,
// keep_admission, http_server_state::admitted): a head is read once.
//
// An answer made on the server's accept thread (http/memory_answer.h) must
// never wait for the client: collect_answer() sends what is written from
// then on into memory; send_answer_now() sends it without waiting, and a
// worker sends what did not fit (send_rest_of_answer, which waits within
// the send time-out). discard_answer() throws a collected answer away: none
// of it counts as written.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/body_budget.h"
#include "http/connection_limiter.h"
#include "runtime/ipstream.h"

class http_request;
class lingering_closer;
class spilled_body;

// Sends bytes[sent..] on a connection without waiting, advancing `sent`:
// done when all of it went, more when the connection has no room for the
// rest yet, failed when the connection is gone.
enum class send_progress { done, more, failed };
send_progress send_without_waiting(int fd, const std::string& bytes, std::size_t& sent);

class http_socket : public pt::ipstream {
public:
    static constexpr int buffer_size = 4096;

    using clock = std::chrono::steady_clock;

    // receive_timeout_ms, send_timeout_ms <= 0: no time-out.
    explicit http_socket(int receive_timeout_ms = 30000, int send_timeout_ms = 0);
    ~http_socket() override;

    // Writes the text and CR LF.
    void write_line(const std::string& text);
    // Resets the connection: linger on with time 0, then closed without a
    // graceful shutdown, so the peer sees a reset and no byte of buffered
    // output.
    void abort();
    // After an answer to a request that was not read whole (a refusal
    // before the body, a 408): ends our side and hands the connection to
    // the server's lingering closer (set_lingering), which reads and drops
    // what the client still sends until it closes, within bounds, so that
    // the client reads the answer instead of a reset caused by unread data
    // (http/lingering_closer.h). `announced`: the body bytes the request
    // announced (0: none known). Without a closer (a socket of no server)
    // it closes at once.
    void close_lingering(int64_t announced = 0);
    // The one way a connection is told to come back: answers 503 without
    // waiting (Retry-After and `sentence`, or by default that the server
    // has no room for another connection: descriptor_reserve::
    // answer_unavailable), then ends as close_lingering does, so that a
    // client still sending its request reads the answer instead of a
    // reset. With a closer, the answer is the closer's to send
    // (lingering_closer::refuse): the calling thread only hands the
    // connection over. (Where only the reserve's descriptors are left, the
    // closer closes it at once.)
    void refuse_unavailable(const std::string& sentence = std::string(), int64_t announced = 0);
    void set_lingering(std::shared_ptr<lingering_closer> closer) { lingering_ = std::move(closer); }

    // The normal end of a connection: flushes, drops what the client already
    // sent beyond the request (a pipelined second request) and closes, so
    // that the close is a FIN and not a reset that could destroy the answer
    // in the client's buffers. Errors are swallowed. `unread` false: the
    // caller knows nothing more came (emptied() right after the head).
    void finish(bool unread = true);

    // Whether the peer has closed its side (or the connection failed), as
    // far as can be seen without waiting. Bytes the client sent after its
    // request do not count as gone.
    bool peer_gone() const;

    bool any_written() const { return tell_out() > discarded_out_ || raw_written_.load(); }
    // Records bytes written past the stream (sendfile).
    void note_raw_write() { raw_written_.store(true); }

    void collect_answer();
    // True when nothing is left to send: all of it went, or the connection
    // failed (then aborted). False when the rest waits for room.
    bool send_answer_now();
    // Whether a collected answer still has bytes to send.
    bool answer_pending() const { return answer_sent_ < answer_.size(); }
    // Sends the rest of a collected answer, waiting for room; the stream's
    // error when the connection fails or the send time-out passes.
    void send_rest_of_answer();
    void discard_answer();

    // The answer to a HEAD request: its header block goes out, nothing
    // written after it does (neither through the stream nor by sendfile).
    // The response writer calls end_of_head once the block is written.
    void set_head_request(bool head) { head_request_ = head; }
    bool head_request() const { return head_request_; }
    // For a HEAD request: flushes the header block, then drops what is
    // written from now on.
    void end_of_head();
    bool dropping_body() const { return dropping_body_; }

    // Header lines (each ending in CR LF) that every answer on the
    // connection carries: the server's answer_headers
    // (http/http_server_settings.h). response adds them to its header block.
    void set_answer_headers(std::shared_ptr<const std::string> lines) { answer_headers_ = std::move(lines); }
    const std::string& answer_headers() const;

    int receive_timeout_ms() const { return receive_timeout_ms_; }
    int send_timeout_ms() const { return send_timeout_ms_; }

    // When the connection was accepted (or opened).
    clock::time_point opened_at() const { return opened_at_; }
    // Reads past the deadline fail (see above); clear_read_deadline ends it.
    void set_read_deadline(clock::time_point deadline);
    void clear_read_deadline();

    // Bytes read off the connection before its stream reads it (by the
    // server's head collector); the stream's reads give them first.
    // `emptied`: the read that took them left nothing waiting (emptied()
    // tells, until the stream reads the connection itself).
    void keep_received(const char* bytes, std::size_t count, bool emptied = false) {
        received_.append(bytes, count);
        emptied_ = emptied;
    }
    bool emptied() const { return emptied_; }
    const std::string& received() const { return received_; }
    // Makes room for `bytes` kept bytes in all, exactly (the body collector
    // sets aside the room of a body that fits the in-memory buffer).
    void reserve_kept(std::size_t bytes);
    // Reads up to `count` bytes off the connection onto the end of the kept
    // bytes, without waiting (into the room set aside when there is
    // enough): recv's result. emptied() then tells whether it took all
    // that was waiting.
    long receive_onto_kept(std::size_t count);
    // Whether the last read off the connection left nothing waiting.
    void set_emptied(bool emptied) { emptied_ = emptied; }
    // Drops the kept bytes from `count` on.
    void truncate_kept(std::size_t count);
    // Moves the next `count` unread bytes kept for the stream (those it has
    // buffered, then the rest) into `out`; false, nothing moved, when fewer
    // are kept.
    bool take_kept(std::size_t count, std::string& out);

    // Tells a client that waits for it (Expect: 100-continue) to send its
    // body: "HTTP/1.1 100 Continue", once, past the stream and without
    // waiting (it is no part of the answer: any_written() stays false).
    void send_continue();
    bool continue_sent() const { return continue_sent_; }

    // The share of the body budget that the body of the request being
    // answered holds, given back as the first byte of the answer goes out:
    // the handler is done with the body by then (its memory goes when the
    // handler returns), and a client may send its next upload as soon as
    // it has the answer.
    void give_back_on_answer(std::shared_ptr<body_budget::share> share) { answer_share_ = std::move(share); }
    // Gives that share back now: the connection goes to a keeper that
    // answers past the stream (a long poll), or the route takes no body.
    void give_back_answer_share();

    // The share of the memory budget that the body's worker took to read
    // it from its file.
    void keep_body_share(std::unique_ptr<body_budget::share> share) { body_share_ = std::move(share); }
    body_budget::share* body_share() { return body_share_.get(); }
    std::unique_ptr<body_budget::share> release_body_share() { return std::move(body_share_); }
    // The body when its collector kept it in a temporary file (the kept
    // bytes then end with the head).
    void keep_spilled(std::unique_ptr<spilled_body> body);
    spilled_body* spilled() { return spilled_.get(); }
    const spilled_body* spilled() const { return spilled_.get(); }
    std::unique_ptr<spilled_body> release_spilled();
    // The body's status as its collector left it: 0 (none or all of it
    // kept), 503 (no room could be reserved for it, or no file made or
    // written; nothing of it is kept) or 507 (its file could not be made
    // or written because the disk is full; nothing of it is kept), with
    // what the log says of it.
    void set_body_refusal(int status, std::string reason) {
        body_refusal_ = status;
        body_refusal_reason_ = std::move(reason);
    }
    int body_refusal() const { return body_refusal_; }
    const std::string& body_refusal_reason() const { return body_refusal_reason_; }

    // Where the request head ends in the kept bytes (its empty line
    // included), as the head collector found it; 0 when it did not find a
    // whole head there.
    void set_head_bytes(std::size_t bytes) { head_bytes_ = bytes; }
    std::size_t head_bytes() const { return head_bytes_; }
    // The request head read on the accept thread from the first
    // `head_bytes` kept bytes; take_request() gives it to the worker and
    // moves the stream past those bytes (null when none was kept).
    void keep_request(std::unique_ptr<http_request> request, std::size_t head_bytes);
    http_request* kept_request() const { return request_.get(); }
    std::size_t kept_request_bytes() const { return request_bytes_; }
    std::unique_ptr<http_request> take_request();

    // The outcome of the accept thread's checks (its own type,
    // http_server_state.cpp); taken once.
    void keep_admission(std::shared_ptr<void> admission) { admission_ = std::move(admission); }
    std::shared_ptr<void> take_admission() { return std::move(admission_); }

    // `waiting`: the slot is one of the connections beyond the address's
    // share that wait for a slot of it (waits_for_slot), no slot of the
    // share itself.
    void hold_slot(std::unique_ptr<connection_limiter::slot> slot, bool waiting = false) {
        slot_ = std::move(slot);
        waits_for_slot_ = waiting;
    }
    bool waits_for_slot() const { return waits_for_slot_; }
    // Until when a connection that waits for a slot may wait (unset: the
    // epoch).
    void set_slot_deadline(clock::time_point until) { slot_deadline_ = until; }
    clock::time_point slot_deadline() const { return slot_deadline_; }
    // Moves the connection to the lowest descriptor number free, when that
    // is lower (a descriptor of the reserve was given back by closing
    // another connection, http/descriptor_reserve.h).
    void move_to_lowest_descriptor();
    // Sets the time-outs and TCP_NODELAY on a socket; false when one failed.
    static bool set_connection_options(int socket, int receive_timeout_ms, int send_timeout_ms);
    // The listening socket carries these time-outs and TCP_NODELAY, which an
    // accepted socket inherits: nothing to set per connection.
    void set_options_inherited(bool inherited) { options_inherited_ = inherited; }

protected:
    void sockopt(int socket) override;
    // Closes the descriptor and gives the slot back.
    void doclose() override;
    int dorawread(char* buf, int count) override;
    int dorawwrite(const char* buf, int count) override;

private:
    bool flush_before_end();
    bool shutdown_output();
    // Lets go of the connection (closed by nobody here): its descriptor,
    // for the lingering closer.
    int release_to_closer();
    int receive_timeout_ms_;
    int send_timeout_ms_;
    clock::time_point opened_at_ = clock::now();
    bool options_inherited_ = false;
    bool has_deadline_ = false;
    clock::time_point deadline_{};
    std::atomic<bool> raw_written_{false};
    std::string received_;
    std::size_t received_pos_ = 0;
    bool emptied_ = false;
    std::unique_ptr<connection_limiter::slot> slot_;
    bool waits_for_slot_ = false;
    clock::time_point slot_deadline_{};
    std::unique_ptr<body_budget::share> body_share_;
    std::shared_ptr<body_budget::share> answer_share_;
    std::unique_ptr<spilled_body> spilled_;
    int body_refusal_ = 0;
    std::string body_refusal_reason_;
    bool continue_sent_ = false;
    std::size_t head_bytes_ = 0;
    std::unique_ptr<http_request> request_;
    std::size_t request_bytes_ = 0;
    std::shared_ptr<void> admission_;
    std::shared_ptr<const std::string> answer_headers_;
    std::shared_ptr<lingering_closer> lingering_;
    bool collecting_ = false;
    bool head_request_ = false;
    bool dropping_body_ = false;
    std::string answer_;
    std::size_t answer_sent_ = 0;
    int64_t discarded_out_ = 0;
};
