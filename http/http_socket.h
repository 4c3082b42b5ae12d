#pragma once
// http_socket: the stream of one HTTP connection (a pt::ipstream with
// 4096-byte buffers).
//
// Linux form of the connection options, set on every accepted socket:
//   - SO_RCVTIMEO with the server's receive time-out, so a client that sends
//     half a request (or nothing) cannot hold a worker: the blocked read
//     fails and the worker closes the connection;
//   - TCP_NODELAY: answers are written whole through the buffer, and a file
//     body that follows its headers by sendfile() must not wait for the
//     delayed ACK of the header segment.
//
// any_written() tells whether a byte of an answer has been handed to the
// connection (through the stream or by sendfile): from then on a failure
// must close the connection, never write a second answer.
#include <atomic>
#include <string>

#include "runtime/ipstream.h"

class http_socket : public pt::ipstream {
public:
    static constexpr int buffer_size = 4096;

    // receive_timeout_ms <= 0: no time-out.
    explicit http_socket(int receive_timeout_ms = 30000);
    ~http_socket() override;

    // Writes the text and CR LF.
    void write_line(const std::string& text);
    // Resets the connection: linger on with time 0, then closed without a
    // graceful shutdown, so the peer sees a reset and no byte of buffered
    // output.
    void abort();
    // After an error answer to a request that was not read whole: ends our
    // side, reads and drops what the client still sends (at most about
    // 256 KiB, 500 ms) and closes, so that the peer reads the answer instead
    // of a reset caused by unread data.
    void close_lingering();

    // The normal end of a connection: flushes, ends our side, drops what the
    // client already sent beyond the request (a pipelined second request)
    // and closes, so that the close is a FIN and not a reset that could
    // destroy the answer in the client's buffers. Errors are swallowed.
    void finish();

    bool any_written() const { return tell_out() > 0 || raw_written_.load(); }
    // Records bytes written past the stream (sendfile).
    void note_raw_write() { raw_written_.store(true); }

    int receive_timeout_ms() const { return receive_timeout_ms_; }

protected:
    void sockopt(int socket) override;

private:
    bool shutdown_output();
    int receive_timeout_ms_;
    std::atomic<bool> raw_written_{false};
};
