#pragma once
// linger_policy: which lingering connection (http/lingering_closer.h) is
// closed when the closer is full and another comes, or when the process
// asks for a descriptor back. It decides only: the closer tells it what
// each connection does (by an id, the descriptor there), and every call is
// given the time, so that a test drives it with a clock of its own.
//
// Closing a connection whose client still sends resets it, and the client
// then never reads the answer that lingering is for; closing one that
// sends nothing costs nothing. A flood of refused clients that never read
// the answer (new addresses every moment, each announcing a large body and
// then silent, sending a burst at once and nothing more, or sending a byte
// now and then to look alive) must never push out a client that sends the
// body it announced. So each connection has a standing, and room is made
// from the lowest:
//   1. no body announced: a head refused before it ended, or an answer
//      sent early to a request without a body; nothing of it is owed;
//   2. a body announced, and behind the pace: it has lingered a whole
//      pace_window_ms, and less than pace_bytes_per_second came over the
//      last one or it no longer sends (below): silent, trickling, or fast
//      at first and silent since;
//   3. a body announced, short so far: it has lingered less than
//      pace_window_ms, and has not brought what the pace asks of the time
//      it has lingered (before its first byte, a twentieth of the window is
//      given: the closer sees bytes only when its thread runs);
//   4. a body announced, not yet judged: it has lingered less than
//      pace_window_ms, is not short so far, and has not brought the
//      window's worth or no longer sends;
//   5. a body announced, keeping pace: the window's worth came over the
//      last window (in its first window, since it came), and it still
//      sends.
// A connection still sends while it has been silent no longer than it had
// been sending, from its first byte to its last: a client that sent what
// it had at once (2 KiB, 64 KiB) and stopped keeps pace not a moment
// after, whatever the burst; one sending its body as it goes keeps it
// through pauses shorter than the time it has been sending.
// Of the lowest standing present, the address with the most connections
// of that standing goes first (so one host's flood makes room from its own
// connections), and of it the connection quiet the longest, the oldest
// among equals (one that has stopped sending is closed with a FIN). Bodies
// short so far or not yet judged go by quietness alone, whatever their
// address: a flood faster than the closer fills it with young connections,
// one an address, so that the address with the most of them is a host with
// several uploads in their first moments, not the flood.
// A new connection that would stand lower than every lingering one is
// closed at once instead: a head that comes while only bodies linger, an
// announced body while every lingering client keeps pace. A flood faster
// than the closer's capacity in one pace window (100 new addresses a
// second into 64 places, 1 000 into 256) fills it with connections not
// yet judged; a new one then makes room from the quietest of those, so
// that an honest client in its first window is closed among them only
// when it has been silent longer than the flood's quietest (a flood whose
// connections all send every few milliseconds). A flood that trickles, far
// below the pace, is short so far within moments and goes before: a
// trickle sent to all its connections at once makes each of them fresher
// than an upload between two of its chunks. A flood that sends at the
// pace is a sender like any other while it does: then a new upload may
// find no room, but one lingering that keeps pace is never closed for it.
//
// pace_bytes_per_second 0 or less: no pace is asked; every announced body
// stands as one not yet judged.
//
// One thread at a time (the closer's lock).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "http/address_tally.h"

class linger_policy {
public:
    using clock = std::chrono::steady_clock;
    using time_point = clock::time_point;

    struct rules {
        int64_t pace_bytes_per_second = 1024;
        int pace_window_ms = 2000;
    };

    enum class standing { no_body, behind, short_so_far, not_judged, keeps_pace };

    explicit linger_policy(const rules& r) : rules_(r) {}

    // A connection begins to linger; `announced`: its client announced a
    // body it may still be sending.
    void add(int id, uint32_t client, bool announced, time_point now);
    // Bytes it sent came.
    void received(int id, int64_t bytes, time_point now);
    void forget(int id);
    std::size_t size() const { return records_.size(); }

    standing standing_of(int id, time_point now) const;

    // The lingering connection that makes room for a new one whose client
    // announced a body or not; -1: the new one is closed at once instead
    // (it would stand lower than every lingering one, or none lingers).
    int make_room_for(bool announced, time_point now) const;
    // The connection that gives its descriptor back when the process runs
    // short, chosen the same way; -1 when none lingers.
    int make_room(time_point now) const;

private:
    struct record {
        uint32_t client = 0;
        bool announced = false;
        uint64_t seq = 0;  // the order they came
        time_point taken;
        time_point first_byte;  // of the bytes counted (total above 0)
        time_point last_byte;   // the taking until the first byte
        int64_t total = 0;
        // Two windows of pace_window_ms, the current one starting at
        // window_start: what came in each.
        time_point window_start;
        int64_t window_bytes = 0;
        int64_t previous_bytes = 0;
    };

    // A connection that has sent nothing yet is not short of the pace for
    // the pace window divided by this (a twentieth).
    static constexpr int first_byte_grace = 20;

    void roll(record& r, time_point now) const;
    // Whether bytes still come: it has sent some, and has been silent no
    // longer than it had been sending (a client that sent all it had at
    // once and stopped has not).
    static bool still_sends(const record& r, time_point now);
    standing judge(const record& r, time_point now) const;
    // Of the connections of the lowest standing, the one that goes; -1
    // when none lingers. `lowest` gets that standing.
    int choose(time_point now, standing& lowest) const;

    rules rules_;
    std::unordered_map<int, record> records_;
    uint64_t seq_ = 0;
    // What choose() works with, kept between calls (no allocation for
    // each choice under a flood).
    struct judged {
        int id;
        const record* r;
        standing s;
    };
    mutable std::vector<judged> judged_;
    mutable address_tally tally_;
};
