#pragma once
// ssdp_sender_table: what the SSDP listener knows of each sender address
// (its answer budget, when it last searched, its waiting searches, its
// holds), kept in the order the senders were last seen, so that every
// operation costs the same however many senders are known.
//
// The table holds at most `capacity` senders. A new sender when it is full
// takes the place of the one seen least recently, whatever that one's
// state: a flood forged from more addresses than the table holds makes its
// senders look new again (the common bounds still bound what they get),
// while the senders of any smaller flood are remembered as long as they
// search. The listener also forgets, from the least recently seen end,
// senders whose state is that of a new one (see ssdp_server), so that the
// table holds the senders of the last while and no more.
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
        // The end of its last hold for its own bounds, and how many such
        // holds followed each other.
        clock::time_point hold_end;
        int strikes = 0;
    };

    explicit ssdp_sender_table(std::size_t capacity);

    // The sender's state, now the most recently seen; `fresh` for a sender
    // not known (taking the place of the one seen least recently when the
    // table is full).
    sender_state& touch(uint32_t address, const sender_state& fresh);
    // The sender's state, null when not known; its place in the order stays.
    sender_state* find(uint32_t address);
    // The sender seen least recently (null state when the table is empty),
    // and forgetting it.
    std::pair<uint32_t, sender_state*> oldest();
    void forget_oldest();

    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    void clear();
    // Calls f(state) for every sender.
    template <class function>
    void for_each(function f) {
        for (auto& entry : order_) f(entry.second);
    }

private:
    using entry = std::pair<uint32_t, sender_state>;
    std::size_t capacity_;
    std::list<entry> order_;  // the most recently seen first
    std::unordered_map<uint32_t, std::list<entry>::iterator> index_;
};
