#pragma once
// head_collector: the connections of an HTTP server that are still sending
// their request head, or the body their head announced, read on the
// server's accept thread (one epoll set for all of them), so that a client
// trickling its head or its body a byte at a time, or sending a head with a
// Content-Length and then nothing, holds a descriptor and the bytes it sent,
// never a worker thread.
//
// Heads: a connection is handed on (outcome complete) when its head is
// complete (its empty line has come; http_socket::head_bytes tells where it
// ends), when it is malformed as far as it came (the worker then refuses
// it), or when it has sent as much as a head may hold (the worker refuses
// it too); its bytes go with it (http_socket::received). The accept thread
// then answers it, gives it to a worker, or, for a request admitted with a
// body (http/body_admission.h), gives it back here with collect_body. A
// client that closes before its head is whole is closed without an answer:
// nothing of its request is carried out (counted: take_cut_short).
//
// Bodies: where a body's bytes go, and their room, are settled when its
// head is admitted (http/body_admission.h), before a byte of it is read: a
// body that fits the in-memory buffer of a request
// (body_budget::small_body_bytes, 64 KiB) is kept after the head, the room
// for all of it set aside at once and its bytes read straight into it; a
// larger one goes to a temporary file (http/spilled_body.h) as its bytes
// arrive, its whole announced length reserved in the disk budget (a count:
// http/body_budget.h, per client address), each byte copied once from the
// connection through one block of this thread into the file (or, for a
// body of up to 1 MiB while the collecting memory has room for it, into
// memory instead of a file). The memory
// that bodies hold here is bounded by the connections that may wait and
// the buffer, never by a budget that bodies race for: a SOAP action or a
// settings change is never refused because others hold room. A body for
// which no room can be reserved, or no file made, goes on at once with its
// 503 to answer (http_socket::body_refusal: the worker answers it with a
// sentence and Retry-After, before the body); one whose file the system
// refuses for a full disk (ENOSPC, EDQUOT: made, or written as the body
// comes) with its 507 instead (a sentence, no Retry-After: waiting does
// not make room on the disk). Once the whole body has come
// (outcome body_complete) the worker's request takes it over
// (http_request::read_body: from memory without a copy, or read once from
// its file). Each turn of the accept thread reads at most body_slice_bytes
// of one connection and body_turn_bytes of all bodies, starting with
// another connection each turn, so that every connection with bytes
// waiting is read in turn and a turn stays short: a fast upload never
// holds up the others, nor a request that comes meanwhile. A client that
// waits for "100 Continue" (Expect) is sent it once its body's room is
// settled: a client told to continue is served. A client that closes
// before the whole body is closed without an answer (counted as a head cut
// short).
//
// What becomes of each connection kept is decided by upload_room
// (http/upload_room.h), told here what each connection does and given the
// time; this class carries its decisions out on the sockets. Room on the
// disk budget is room used: a body keeps its reservation while it keeps
// pace (settings: body_pace_bytes_per_second, 200 KB/s from its first
// bytes on; body_pace_grace_ms, 500 ms, for its first byte). An upload
// that finds no room in the whole budget waits in line for it, unread and
// not yet told to continue, up to body_room_wait_ms (2 s), then is
// answered 503 with Retry-After; room goes to the first in line, bodies of
// other addresses that fall behind the pace giving theirs up, answered 408
// with a sentence. A body told to continue falls under this too: the
// promise is to serve a body that comes, not to hold room for one that
// does not. One whose own address holds its share already is answered 503
// at once: the room it lacks is its own uploads'.
//
// Time-outs, as the settings mean them: a connection that sends nothing for
// the receive time-out, or whose head is not complete within the head
// time-out from its acceptance, is closed without an answer. A body has no
// deadline of its own but a floor rate: within each window of
// body_floor_window_ms from its admission on, the first one too, at least
// body_floor_bytes_per_second must come for every second of it (or the rest
// of the body, when that is less). A body that falls below it, or that
// stays silent for the receive time-out, is answered 408 (without waiting
// for the client) and closed, its room given back: announced bytes that do
// not come hold their room for a window at most. The windows follow one
// another, so a body sent fast and then trickled is caught within two
// windows of the trickle.
//
// At most `capacity` connections wait (heads and bodies together); a new
// one beyond it makes one that may go give way, of the client address
// that has the most of those, so that one host's flood makes room from
// its own connections and never closes another host's single upload, nor
// the next connection of a host whose uploads are under way. What may go:
// a head or a connection waiting for a slot (answered 503, "no room for
// another connection"), an upload waiting for room (503), and a body
// behind the pace that was not told to continue (408); none is closed
// without an answer, and each lingers after it (http/lingering_closer.h),
// so that a client still sending its request reads the answer rather than
// a reset. A body told to continue, or one keeping pace, is
// never closed to make room for connections; a body finding the collector
// full of those is answered 503 before it is told to continue, so that
// the bodies kept (and their memory) stay within the capacity.
// The capacity is the settings' max_unfinished_heads, and never more than
// an eighth of the process's descriptor limit, so that waiting connections
// alone can never use up the descriptors that the answers need (a body in
// a file holds a second one: at most a quarter of the limit then); a
// server with several accept threads gives each collector an equal share
// of it. Limit: hosts that hold more slow connections than that (1 000
// against the 128 of a descriptor limit of 1024) and open another as soon
// as one is answered keep the rest waiting in the listening socket's
// queue, where a new request waits behind them for as long as the accept
// thread takes to answer them; so one connection made to give way costs
// that thread no system call of its answer: it is handed to the lingering
// closer's thread, which sends the 503, ends our side and reads what the
// client sends (http_socket::refuse_unavailable, lingering_closer::refuse).
//
// One thread (an accept thread). Several collectors may watch the same
// listening sockets: a new connection then wakes one of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/http_limits.h"
#include "http/upload_room.h"

class body_budget;
class http_socket;
struct announced_body;
struct http_server_settings;

class head_collector {
public:
    using clock = std::chrono::steady_clock;

    // What one connection's body may bring in one turn of the accept
    // thread, and what the bodies of all connections may bring in one turn.
    static constexpr std::size_t body_slice_bytes = 256 * 1024;
    static constexpr std::size_t body_turn_bytes = 1024 * 1024;
    // What one read of a body bound for a file brings at most.
    static constexpr std::size_t body_block_bytes = body_slice_bytes;

    // `shares`: the collectors of the server, each taking its share of the
    // capacity.
    explicit head_collector(const http_server_settings& settings, int shares = 1);
    ~head_collector();  // closes every connection still waiting
    head_collector(const head_collector&) = delete;
    head_collector& operator=(const head_collector&) = delete;

    // The rules of the upload room under these settings.
    static upload_room::rules room_rules(const http_server_settings& settings);

    // Whether the epoll set could be made.
    bool ok() const { return epoll_ >= 0; }
    std::size_t capacity() const { return capacity_; }
    // Connections waiting (heads and bodies).
    std::size_t size() const { return entries_.size(); }

    // A listening socket whose readiness wait() reports (to one of the
    // collectors that watch it, when several do).
    void watch_listener(int fd);
    // While paused, wait() does not report the listeners (a server out of
    // descriptors backs off instead of spinning on a queue it cannot take).
    void pause_listeners(clock::time_point until);

    // Waits up to ms for a listener or a connection to become readable:
    // `listener_ready` tells of the first, `ready` lists the sockets of the
    // second kind, from a place that moves on each turn (so that the bodies
    // read before the turn's allowance is used up are not always the same
    // connections'). Starts a turn: read() of a body brings at most
    // body_slice_bytes, and all of them together body_turn_bytes, until the
    // next wait.
    void wait(int ms, bool& listener_ready, std::vector<int>& ready);

    // waiting: kept; complete: a head has come, take() it; body_complete: a
    // body has come (or was refused, http_socket::body_refusal), take() it
    // for a worker; gone: it was closed (the client left without sending
    // anything, or before the whole body, or failed).
    enum class outcome { waiting, complete, body_complete, gone };

    // Takes a new connection and reads what came with it. complete: the
    // connection is given back at once; gone: it was closed (nothing
    // sent); waiting: it is kept. Makes room first when full
    // (`made_room` tells).
    outcome add(std::unique_ptr<http_socket>& socket, bool& made_room);
    // Keeps a connection whose admitted head has come until its body has
    // come too, in memory or in a file with its room reserved (see above).
    // body_complete: the connection is given back at once (all of it there
    // already, or refused); gone: closed; waiting: kept. Makes room first
    // when full.
    outcome collect_body(std::unique_ptr<http_socket>& socket, const announced_body& body, bool& made_room);
    // Reads what a kept connection sent. complete, body_complete: take()
    // it; gone: it was closed.
    outcome read(int fd);
    std::unique_ptr<http_socket> take(int fd);

    // Keeps a connection whose head has come while it waits for something
    // else (a slot of its client address): it is not read meanwhile, and
    // take_parked() gives it back at every turn. False (the connection
    // left with the caller) when full of connections of other addresses.
    bool park(std::unique_ptr<http_socket>& socket);
    std::vector<std::unique_ptr<http_socket>> take_parked();
    std::size_t parked() const { return parked_; }

    // Uploads waiting for room on the disk budget (see above).
    std::size_t waiting_for_room() const { return room_.waiting(); }
    // Gives each upload waiting for room the room there is now (slower
    // bodies give theirs up); the connections to hand to a worker: those
    // whose wait is over without room (marked for their 503) and those
    // whose whole body came at once, here or since the last call.
    std::vector<std::unique_ptr<http_socket>> settle_waiting(clock::time_point now);

    // The connections closed since the last call because their client
    // closed before the head, or the body, was whole.
    int take_cut_short() { return std::exchange(cut_short_, 0); }

    // Closes the connection that makes way for another (see above),
    // answered; false when none may go.
    bool make_room() { return make_way(-1); }

    // What expire() closed.
    struct expired {
        int heads = 0;   // connections that had sent part of a head
        int bodies = 0;  // bodies below the floor rate or silent, or that gave their room up (408)
    };
    // Closes the connections past their time (a connection that never sent
    // a byte goes quietly, uncounted).
    expired expire(clock::time_point now);

    // How far the bytes of one connection have been looked at.
    struct head_scan {
        std::size_t pos = 0;
        std::size_t line_start = std::string::npos;  // of the request line
        bool in_headers = false;
        // Once complete: the bytes of the head with its empty line; 0 when
        // it is complete for being malformed.
        std::size_t end = 0;
    };
    // Whether the bytes hold a whole request head: the empty line after the
    // headers (line ends LF or CR LF, as the request reader takes them), or
    // as much of a malformed one as the reader needs to refuse it (a CR
    // without its LF, a request line of other than three words). Goes on
    // from where `scan` stopped, so a head that arrives a byte at a time is
    // scanned once in all.
    static bool head_complete(const std::string& bytes, head_scan& scan);

private:
    // The socket side of a connection kept; what becomes of it is room_'s.
    struct entry {
        std::unique_ptr<http_socket> socket;
        uint32_t client = 0;
        head_scan scan;
        // A body being collected, or waiting for its room: the kept bytes
        // it starts and ends at.
        bool body = false;
        std::size_t body_start = 0;
        std::size_t body_end = 0;
        bool expects_continue = false;
        bool watched = false;  // in the epoll set (a parked connection or a waiting upload is not read)
        bool parked = false;
        uint64_t seq = 0;  // of a parked connection: when it was parked
    };

    // Receives what is there (of a body, one slice at most); the outcome
    // for the connection.
    outcome receive(entry& e);
    outcome receive_body(entry& e);
    // Drops what came of the body and marks it for its 503, or 507 for a
    // file that the full disk refused (`reason` for the log).
    static void refuse_body(http_socket& s, const entry& e, const std::string& reason, int status = 503);
    // The body bytes kept so far (in memory or in the file).
    static std::size_t body_got(const entry& e);
    // Puts an entry in the map and, when `watch`, in the epoll set; false
    // when epoll refused.
    bool keep(entry& e, bool watch);
    bool watch(entry& e);
    // Starts collecting the body of a kept connection whose room room_
    // gave: settles where it goes, takes its room, tells its client to
    // continue and reads what came. A connection it is done with goes to
    // handed_ (refused, or its whole body there) or is closed (gone).
    outcome start_body(int fd);
    // What became of a connection given to room_: kept (waiting), handed
    // back through `socket` (body_complete) or closed (gone).
    outcome own_outcome(int fd, std::unique_ptr<http_socket>& socket);
    // Carries out room_'s decisions.
    void carry_out(const std::vector<upload_room::decision>& decisions);
    void forget(int fd);
    void close_entry(int fd);
    // Answers 408 (with the sentence) without waiting and closes.
    void refuse_slow_body(int fd, const std::string& sentence);
    // The connection room_ chooses makes way for another, answered
    // (never `spare`); false when none may go.
    bool make_way(int spare);
    // Whether one more connection (`spare`, when room_ knows it already)
    // may wait: true when there is room, or a connection that may go made
    // it. Bodies are admitted only so: those that may not be closed stay
    // within the capacity.
    bool room_for_connection(bool& made_room, int spare);
    // Settles where an admitted body goes and takes its room (reason:
    // why not, for the log; status: 503, or 507 when the disk is full).
    bool settle_body(int fd, entry& e, std::string& reason, int& status);
    void set_listener_events(bool on);

    int epoll_ = -1;
    std::size_t capacity_;
    std::size_t max_head_bytes_;
    std::vector<int> listeners_;
    bool listeners_paused_ = false;
    clock::time_point paused_until_{};
    std::shared_ptr<body_budget> spill_budget_;
    std::shared_ptr<body_budget> collect_budget_;
    upload_room room_;
    std::vector<std::unique_ptr<http_socket>> handed_;  // for workers, given by settle_waiting
    int gave_room_ = 0;                                 // bodies that gave their room up since expire()
    std::string spill_folder_;
    std::vector<char> block_;  // what one read of a body bound for a file brings
    // The sentences of the 408s: below the floor, behind the pace while
    // another upload waited, closed to make room for connections.
    std::string floor_text_;
    std::string gave_room_text_;
    std::string crowded_text_;
    std::size_t turn_ = 0;                     // turns so far
    std::size_t turn_left_ = body_turn_bytes;  // of this turn's allowance for bodies
    std::unordered_map<int, entry> entries_;   // by descriptor
    int cut_short_ = 0;
    std::size_t parked_ = 0;
    uint64_t seq_ = 0;
};
