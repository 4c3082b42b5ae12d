#pragma once
// ssdp_sender_table: what the SSDP listener knows of each sender address
// (its answer budget, when it last searched, its waiting searches, its
// holds), kept in the order the senders were last seen, so that every
// operation costs the same however many senders are known.
//
// The table holds at most `capacity` senders. A sender seen once is on
// probation; seen again, it is kept: at most three quarters of the table
// are kept senders (beyond them, the one seen least recently goes back on
// probation, at its least recently seen end). A new sender when the table
// is full takes the place of the sender on probation seen least recently
// (of the kept one seen least recently when none is on probation),
// whatever its state: a flood forged from more addresses than the table
// holds makes its senders look new again (the common bounds still bound
// what they get), but a TV or a PC that searched more than once is
// remembered however many new addresses a flood forges; and the senders
// of any smaller flood are remembered as long as they search. A flood
// whose forged senders each send more than once pushes its own senders
// out of the kept ones and then out of the table, not the searchers seen
// once lately (a search stands by a second or so, its sender known). The listener also forgets, from the least recently
// seen end, senders whose state is that of a new one (see ssdp_policy), so that the table holds the senders of the last
// while and no more.
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "upnp/ssdp_responder.h"

class ssdp_sender_table {
public:
    using clock = ssdp_responder::clock;

    // What the listener knows of a sender address.
    struct sender_state {
        double tokens = 0;  // the answers it may still get
        clock::time_point updated;
        clock::time_point last_search;  // also the end of its last hold
        int waiting = 0;                // its searches in the queue
        // The end of its last hold, and how many holds followed each other.
        clock::time_point hold_end;
        int strikes = 0;
        // It searched again while no flood was met since it was last new
        // (a device of the home, not a sender forged during a flood).
        bool known = false;
    };

    explicit ssdp_sender_table(std::size_t capacity);

    // The sender's state, now the most recently seen; `fresh` for a sender
    // not known (taking the place of the one seen least recently when the
    // table is full, see above).
    sender_state& touch(uint32_t address, const sender_state& fresh);
    // The sender's state, null when not known; its place in the order stays.
    sender_state* find(uint32_t address);
    // The sender that a new one would replace (null state when the table is
    // empty), and forgetting it.
    std::pair<uint32_t, sender_state*> oldest();
    void forget_oldest();

    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    void clear();
    // Gives back the room of senders forgotten (the index built anew at its
    // present size).
    void shrink();
    // Calls f(state) for every sender.
    template <class function>
    void for_each(function f) {
        for (auto& entry : probation_) f(entry.second);
        for (auto& entry : kept_) f(entry.second);
    }

private:
    using entry = std::pair<uint32_t, sender_state>;
    struct place {
        std::list<entry>::iterator at;
        bool kept;
    };
    std::list<entry>& list_of(const place& p) { return p.kept ? kept_ : probation_; }

    std::size_t capacity_;
    std::size_t kept_capacity_;
    // Each the most recently seen first.
    std::list<entry> probation_;
    std::list<entry> kept_;
    std::unordered_map<uint32_t, place> index_;
};
