#pragma once
// upload_room: what becomes of the connections that a head collector keeps
// (http/head_collector.h): which upload gets room on the disk budget, which
// waits for it and in what order, which body gives its room up (the pace,
// its start, the floor), which connection goes when the collector is full,
// and which are past their time. It decides only: the collector tells it
// what happens to each connection (by an id, the descriptor there) and
// carries out on the sockets what it decides, and every call is given the
// time, so that a test drives it with a clock of its own. It reads the
// disk budget as it is at each decision (other collectors share it).
//
// Room on the disk budget is room used. A body that reserved it keeps it
// while it keeps pace: from its first bytes on, at least
// pace_bytes_per_second (less what the pace brings in a sixteenth of a
// second, for the steps in which bytes are read). Its start, the time
// until its first byte (the round trip of "100 Continue", the client
// beginning to send), has pace_grace_ms: a body that has sent nothing by
// then is behind the pace, and one that sends slower than the pace is
// behind it from its first bytes on, also in its first second. An upload
// that waited in line without being told to continue has its start for
// what its client sent meanwhile: it lay unread in the socket and comes at
// once when the room is there, which says nothing of its pace; the pace
// counts from the end of that start.
//
// Uploads that find no room in the whole budget wait in one line, in the
// order they came (those of an address whose body gave its room up in the
// last 10 s behind the others, and these take only room that is free).
// Room goes to the first in line: free room first; then, for one whose
// address gave no room up lately, bodies of other addresses that are behind
// the pace give theirs up (408 with a sentence): those that sent nothing
// first, then the slowest (in steps of a sixteenth of the pace), of those
// the address that holds the most, then the oldest; until it fits, and
// none when all of them would not make it fit. While the first in line
// finds no room, those behind it take none of the room that is free (it
// waits for it) and have only what they make themselves (its own
// address's bodies behind the pace among it). One whose address holds
// its share (room its own uploads hold) keeps nobody waiting. Each new
// upload has the line looked at once, so it makes room for the first in
// line while others wait. An upload waits up to room_wait_ms, then is
// answered 503 with Retry-After; one that can never fit (its address holds
// its share, or it is larger than the budget) is answered so at once.
//
// When the collector is full, one connection that may go makes way: a head
// or a connection parked for a slot of its address (503), an upload
// waiting for room (503), a body not told to continue that sent nothing or
// is behind the pace (408); of the address with the most of those, the
// oldest. A body told to continue, or one keeping pace, never goes for
// other connections, nor counts for its address there: a host's uploads
// under way never make it the busiest address.
//
// Time-outs: a head not complete within head_timeout_ms of its acceptance,
// or silent for receive_timeout_ms, is closed without an answer. A body has
// a floor rate instead: within each window of floor_window_ms from its
// admission on, at least floor_bytes_per_second for every second of it (or
// the rest of the body, when that is less), and never silent for the
// receive time-out; else 408.
//
// One thread (the collector's).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class body_budget;

class upload_room {
public:
    using clock = std::chrono::steady_clock;
    using time_point = clock::time_point;

    struct rules {
        int64_t pace_bytes_per_second = 0;  // 0 or less: bodies never give their room up
        int pace_grace_ms = 0;              // a body's start
        int room_wait_ms = 0;               // 0 or less: an upload without room is refused at once
        int64_t floor_bytes_per_second = 0;
        int floor_window_ms = 0;     // 0 or less: no floor
        int receive_timeout_ms = 0;  // 0 or less: none
        int head_timeout_ms = 0;     // 0 or less: none
    };
    upload_room(const rules& r, std::shared_ptr<body_budget> disk);
    upload_room(const upload_room&) = delete;  // its records point into its own tallies
    upload_room& operator=(const upload_room&) = delete;

    // What becomes of a connection, and the status it is answered with.
    enum class end {
        admit,         // an upload that waited has its room: its body is collected
        gave_room,     // 408: behind the pace while another upload waited for room
        waited,        // 503: no room came within its wait
        crowded,       // 503: a head, a parked connection or an upload waiting, gone for other connections
        crowded_body,  // 408: a body behind the pace, gone for other connections
        below_floor,   // 408: its body came slower than the floor, or stayed silent
        timed_out,     // closed without an answer: a head not complete in time
    };
    static int status(end e);
    struct decision {
        int id = -1;
        end what = end::timed_out;
    };

    // A connection sending its head (accepted at `opened`), and one whose
    // head has come that waits for a slot of its address.
    void add_head(int id, uint32_t client, time_point opened, time_point now);
    void add_parked(int id, uint32_t client, time_point now);
    // Bytes of a head came.
    void heard(int id, time_point now);

    // A body to collect, announced `length` bytes; `on_disk`: it reserves
    // them on the disk budget (else it needs no room of the budget and is
    // admitted at once). admit: its room is there; wait: it is in line
    // (settle() tells when it has room, or that its wait is over); refuse:
    // 503 at once, and it is not kept.
    enum class verdict { admit, wait, refuse };
    verdict add_upload(int id, uint32_t client, int64_t length, bool on_disk, time_point now);
    // Its client was told to continue.
    void continued(int id);
    // The bytes of a body kept so far.
    void received(int id, int64_t got, time_point now);
    void forget(int id);

    // Gives each upload in line the room there is now or that bodies behind
    // the pace give up, in the order to carry out (the bodies that give
    // room up before the upload they make room for), and ends the waits
    // that are over. Looks at once when `at_once` (a new upload came),
    // when a wait is over or the budget holds less than at the last look,
    // else at most every 50 ms.
    std::vector<decision> settle(time_point now, bool at_once = false);
    // The connection that makes way for another, never `spare` (id -1:
    // none may go); the caller closes it, answered.
    decision make_way(time_point now, int spare = -1) const;
    // Whether a connection of the address, whose head has come, may wait
    // for a slot in a full collector: not when its address would be the
    // one to make way.
    bool may_park(uint32_t client, time_point now) const;
    // The connections past their time (time-outs, the floor).
    std::vector<decision> expire(time_point now);

    std::size_t waiting() const { return waiting_; }

private:
    enum class state { head, parked, waiting, body };
    // The connections of one client address: those that always may go
    // (heads, parked connections, uploads waiting for room) are counted as
    // they come and go; its bodies that may go now are counted at each
    // choice (whether a body may go depends on the time), so that a choice
    // costs passes over the records and never the heap.
    struct address_count {
        int records = 0;
        int always = 0;
        mutable int bodies = 0;  // during a choice
    };
    struct record {
        uint32_t client = 0;
        address_count* address = nullptr;  // while in records_
        state st = state::head;
        uint64_t seq = 0;  // when it came into this state: the oldest first
        time_point opened;
        time_point last_byte;
        int64_t length = 0;
        bool on_disk = false;
        bool continued = false;
        time_point admitted;
        time_point first_byte;    // from when its pace counts ({} until its first byte)
        int64_t first_bytes = 0;  // what had come by then
        bool waited = false;      // in line before its room was there, not told to continue
        int64_t got = 0;
        time_point window_start;
        int64_t window_from = 0;
        time_point deadline;  // of a wait for room
    };
    struct candidate;

    bool behind(const record& r, time_point now) const;
    // The bytes of a body that count for its pace, and what the pace asks
    // of them by now.
    static int64_t counted(const record& r);
    int64_t due(const record& r, time_point now) const;
    bool may_go(const record& r, time_point now) const;
    // Puts a record in records_, counted for its address.
    record& put(int id, const record& r);
    // Counts the bodies that may go now (`spare` aside) for their
    // addresses, for one choice; uncount_bodies() after it.
    void count_bodies(time_point now, int spare) const;
    void uncount_bodies() const;
    void become_body(record& r, time_point now);
    std::vector<candidate> candidates(time_point now) const;
    bool gave_room_lately(uint32_t client, time_point now) const;
    void forget_gave_room(time_point now);

    rules rules_;
    std::shared_ptr<body_budget> disk_;
    std::unordered_map<int, record> records_;
    std::unordered_map<uint32_t, address_count> addresses_;  // of the records
    std::size_t waiting_ = 0;
    uint64_t seq_ = 0;
    // Addresses whose bodies gave their room up lately, until when their
    // uploads wait behind the others' and take only free room (a host that
    // holds room it does not use and asks again at once never keeps others
    // waiting, nor cuts bodies in turn with another such host).
    static constexpr int gave_room_memory_ms = 10000;
    std::unordered_map<uint32_t, time_point> gave_room_until_;
    static constexpr int settle_interval_ms = 50;
    time_point settled_at_{};
    int64_t settled_in_use_ = 0;
};
