#pragma once
// lingering_closer: ends the connections whose answer went out while their
// client may still be sending (a refusal before the body: 503, 413, 411,
// 400; a 408 to a slow body), so that the client reads that answer.
//
// Closing a socket with bytes unread makes the system reset the
// connection; a client still sending its body (curl without Expect, a
// script that sends the whole body before it reads) then fails with
// "Connection reset" or "Broken pipe" and never reads the status that came
// before. So, as nginx's lingering close does, the write side is shut
// first (the client sees the answer end) and what the client still sends
// is read and dropped here until it closes its side, within bounds:
//   - total_ms from the hand-over (30 s by default),
//   - quiet_ms without a byte (5 s),
//   - the body the client announced, or without a length the largest body
//     the server takes, plus slack_bytes.
// Whichever comes first ends it with a close (a reset only when the client
// still sends past a bound, long after its answer went out).
//
// The closer has one thread of its own, started with its first
// connection, that reads every lingering connection in one epoll set
// (dropping the bytes without copying them), a slice of each a turn: no
// worker or accept thread waits for a client here, and a connection's
// slot of its client address was given back when its answer ended
// (http_socket::close_lingering). At most max_connections linger, never
// more than a sixteenth of the descriptor limit; which one is closed when
// a new one comes to a full closer is linger_policy's (http/linger_policy.h):
// never a client that keeps sending the body it announced, for a flood of
// refused clients that send nothing, trickle or send a burst and stop;
// heads refused before they ended go first, then bodies behind the pace,
// of the address with the most of them, its quietest first, then bodies
// not judged yet, the quietest first; a new connection that would stand
// lower than every lingering one closes itself.
// refuse() hands over a connection with its answer still to send (a 503
// to a connection made to give way): the closer's thread sends it, ends
// our side and lingers it as take() does, so that under a flood of
// connections made to give way the thread that refuses them (an accept
// thread) only hands each over, and the sends, shutdowns and closes are
// the closer's, on a core of their own. At most capacity() wait to be
// answered; beyond it, or while the closer cannot run, the caller answers
// the connection itself before it lingers. A stopping closer answers and
// closes those still waiting at once.
// make_room gives a descriptor back when the process runs short: the
// accept loop asks here before it closes a waiting connection, as what
// lingers has its answer already; the connection it closes is the one the
// policy chooses. Where only the descriptors kept for the rest of the
// process are left (descriptor_reserve), a connection is closed at once
// instead of lingering, and the closer's own descriptors are never made
// among them.
//
// Any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/linger_policy.h"

class lingering_closer {
public:
    using clock = std::chrono::steady_clock;

    struct bounds {
        int total_ms = 30000;
        int quiet_ms = 5000;
        // The body bytes read for a connection that announced no length.
        int64_t unannounced_bytes = 16 * 1024 * 1024;
        std::size_t max_connections = 256;
        // The pace that spares a client sending the body it announced when
        // the closer is full (http/linger_policy.h).
        int64_t pace_bytes_per_second = 1024;
        int pace_window_ms = 2000;
    };
    // Read beyond the announced body (what a client may add to it: a
    // pipelined request, its line ends).
    static constexpr int64_t slack_bytes = 64 * 1024;
    // What one connection brings in one turn of the thread.
    static constexpr std::size_t slice_bytes = 256 * 1024;

    explicit lingering_closer(const bounds& b);
    // Stops the thread and closes what still lingers.
    ~lingering_closer();
    lingering_closer(const lingering_closer&) = delete;
    lingering_closer& operator=(const lingering_closer&) = delete;

    // The connections that may linger at once: max_connections, at most a
    // sixteenth of the descriptor limit, at least 1.
    std::size_t capacity() const { return capacity_; }

    // Takes a connected socket (owned from now on) whose answer has gone
    // out and whose write side is shut: reads and drops what comes until
    // the client closes or a bound is reached, then closes it.
    // `announced`: the body bytes the client announced (0: none known).
    // `client`: its address (in network order), which a full closer makes
    // room by. A full closer makes room for it, or closes it at once
    // (above). Closed at once when the closer is stopped or cannot watch
    // it, or when only the reserve's descriptors are left.
    void take(int fd, int64_t announced, uint32_t client);
    // Takes a connected socket (owned from now on) whose `answer` has yet
    // to go out: the closer's thread sends it without waiting, ends our
    // side and goes on as take() (above).
    void refuse(int fd, std::string answer, int64_t announced, uint32_t client);
    // Closes one lingering connection, chosen as a full closer chooses
    // (above), to give its descriptor back; false when none lingers.
    bool make_room();
    // Closes every lingering connection and ends the thread; connections
    // taken afterwards are closed at once. (A stopping server.)
    void stop();

    // Connections lingering now, or handed over to be answered.
    std::size_t size() const;

private:
    struct entry {
        int fd = -1;
        uint32_t generation = 0;
        clock::time_point until;        // the total bound
        clock::time_point quiet_until;  // the quiet bound, moved by each byte
        int64_t left = 0;               // bytes still read before the byte bound
    };
    using entry_list = std::list<entry>;
    // A connection handed over with its answer still to send.
    struct refusal {
        int fd = -1;
        std::string answer;
        int64_t announced = 0;
        uint32_t client = 0;
    };

    // Under lock_: the thread and its epoll set and wake-up, made with the
    // first connection; false when they cannot be made (tried again with
    // the next).
    bool start_locked();
    // The thread: serve() until stopped (or failed).
    void run();
    void serve();
    // Reads what a connection sent, a slice at most; true when it is done
    // (the client closed, failed or went past the byte bound).
    bool drain(entry& e, clock::time_point now, std::vector<char>& scratch);
    // Under lock_: take() of a connection whose answer went out; `wake`:
    // the closer's thread is woken when the connection's first bound comes
    // before the end of its wait (a caller of another thread).
    void take_locked(int fd, int64_t announced, uint32_t client, bool wake);
    // Sends a refusal's answer and ends our side.
    static void answer(const refusal& r);
    // Under lock_: answers and closes every refusal still waiting (a
    // stopping or failed closer).
    void close_refusals_locked();
    void close_locked(entry_list::iterator it);
    bool make_room_locked();
    void wake();

    const bounds bounds_;
    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::thread thread_;
    bool stopping_ = false;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd
    uint32_t generation_ = 0;
    // When the thread's wait ends (a second at most), so that a new
    // connection wakes it only when one of its bounds comes first.
    clock::time_point wait_until_ = clock::time_point::max();
    // Whether the thread waits for events with no wake-up on its way: a
    // refusal handed over then wakes it (else it finds it at its next turn).
    bool asleep_ = false;
    std::vector<refusal> refusals_;  // handed over, to be answered by the thread
    entry_list order_;               // oldest first
    std::unordered_map<int, entry_list::iterator> by_fd_;
    linger_policy policy_;  // which connection goes when room is needed
};
