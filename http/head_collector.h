#pragma once
// head_collector: the connections of an HTTP server that are still sending
// their request head, read on the server's accept thread (one epoll set for
// all of them), so that a client trickling its head a byte at a time holds
// a descriptor and the bytes it sent, never a worker thread. A connection is
// handed to a worker when its head is complete, when it has sent as much as
// a head may hold (the worker then refuses it), or when the client closed
// after sending something; its bytes go with it (http_socket::received).
//
// Time-outs, as the settings mean them: a connection that sends nothing for
// the receive time-out, or whose head is not complete within the head
// time-out from its acceptance, is closed without an answer.
//
// At most `capacity` connections wait for their head; a new one beyond it
// makes room by closing the oldest (a slow head is the attacker's, a
// legitimate head arrives whole right after its connection). The capacity
// is the settings' max_unfinished_heads, and never more than an eighth of
// the process's descriptor limit, so that unfinished heads alone can never
// use up the descriptors that the answers need; a server with several
// accept threads gives each collector an equal share of it.
//
// One thread (an accept thread). Several collectors may watch the same
// listening sockets: a new connection then wakes one of them.
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/http_limits.h"

class http_socket;
struct http_server_settings;

class head_collector {
public:
    using clock = std::chrono::steady_clock;

    // `shares`: the collectors of the server, each taking its share of the
    // capacity.
    explicit head_collector(const http_server_settings& settings, int shares = 1);
    ~head_collector();  // closes every connection still waiting
    head_collector(const head_collector&) = delete;
    head_collector& operator=(const head_collector&) = delete;

    // Whether the epoll set could be made.
    bool ok() const { return epoll_ >= 0; }
    std::size_t capacity() const { return capacity_; }
    std::size_t size() const { return order_.size(); }

    // A listening socket whose readiness wait() reports (to one of the
    // collectors that watch it, when several do).
    void watch_listener(int fd);
    // While paused, wait() does not report the listeners (a server out of
    // descriptors backs off instead of spinning on a queue it cannot take).
    void pause_listeners(clock::time_point until);

    // Waits up to ms for a listener or a connection to become readable:
    // `listener_ready` tells of the first, `ready` lists the sockets of the
    // second kind.
    void wait(int ms, bool& listener_ready, std::vector<int>& ready);

    enum class outcome { waiting, complete, gone };

    // Takes a new connection and reads what came with it. complete: the
    // connection is given back at once for a worker; gone: it was closed
    // (nothing sent); waiting: it is kept. Makes room first when full
    // (`dropped_oldest` tells).
    outcome add(std::unique_ptr<http_socket>& socket, bool& dropped_oldest);
    // Reads what a kept connection sent. complete: take() it; gone: it was
    // closed (the client left without sending anything, or failed).
    outcome read(int fd);
    std::unique_ptr<http_socket> take(int fd);

    // Closes the oldest waiting connection; false when none waits.
    bool drop_oldest();
    // Closes the connections past their time; returns how many of them had
    // sent part of a head (a connection that never sent a byte goes
    // quietly).
    int expire(clock::time_point now);

    // How far the bytes of one connection have been looked at.
    struct head_scan {
        std::size_t pos = 0;
        std::size_t line_start = std::string::npos;  // of the request line
        bool in_headers = false;
    };
    // Whether the bytes hold a whole request head: the empty line after the
    // headers (line ends LF, CR LF or CR, as the request reader takes them,
    // with the byte after a final CR there, so that the reader never waits),
    // or a request line of fewer than two words (no request: the reader
    // stops there). Goes on from where `scan` stopped, so a head that
    // arrives a byte at a time is scanned once in all.
    static bool head_complete(const std::string& bytes, head_scan& scan);

private:
    struct entry {
        std::unique_ptr<http_socket> socket;
        clock::time_point last_byte;
        head_scan scan;
    };
    using entry_list = std::list<entry>;

    // Receives what is there; the outcome for the connection.
    outcome receive(entry& e);
    void forget(entry_list::iterator it);
    void close_entry(entry_list::iterator it);
    void set_listener_events(bool on);

    int epoll_ = -1;
    std::size_t capacity_;
    std::size_t max_head_bytes_;
    int receive_timeout_ms_;
    int head_timeout_ms_;
    std::vector<int> listeners_;
    bool listeners_paused_ = false;
    clock::time_point paused_until_{};
    entry_list order_;  // oldest first
    std::unordered_map<int, entry_list::iterator> by_fd_;
};
