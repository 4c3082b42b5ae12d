/*
 * Keeps each sender's state in one of two lists ordered by when it was last seen, probation and
 * kept, with a hash index giving each address its list node and which list holds it. touch moves a
 * known sender to the front of kept (demoting kept's back to probation's back when kept grows past
 * its share), or adds a new one at probation's front after evicting the oldest. oldest and
 * forget_oldest take probation's back, else kept's back.
 */
#include "upnp/ssdp_sender_table.h"

#include <algorithm>
#include <iterator>

// kept share: capacity 100 gives 100 - 25 = 75 kept; capacity 1 gives 1.
ssdp_sender_table::ssdp_sender_table(std::size_t capacity)
    : capacity_(std::max<std::size_t>(1, capacity)), kept_capacity_(capacity_ - capacity_ / 4) {}

ssdp_sender_table::sender_state& ssdp_sender_table::touch(uint32_t address, const sender_state& fresh) {
    const auto it = index_.find(address);
    if (it != index_.end()) {
        place& p = it->second;
        // splice moves the node without invalidating p.at, so the index stays right.
        kept_.splice(kept_.begin(), list_of(p), p.at);
        if (!p.kept) {
            p.kept = true;
            // Beyond the room of kept senders: the one seen least recently
            // goes back on probation, as the first a new sender replaces (it
            // was seen before the senders that pushed it out).
            if (kept_.size() > kept_capacity_) {
                const auto last = std::prev(kept_.end());
                probation_.splice(probation_.end(), kept_, last);
                // The demoted sender's place must say probation, or list_of would splice it from
                // the wrong list later.
                index_.find(last->first)->second.kept = false;
            }
        }
        return p.at->second;
    }
    // Evicting first keeps size at most capacity.
    if (index_.size() >= capacity_) forget_oldest();
    probation_.emplace_front(address, fresh);
    index_.emplace(address, place{probation_.begin(), false});
    return probation_.front().second;
}

ssdp_sender_table::sender_state* ssdp_sender_table::find(uint32_t address) {
    const auto it = index_.find(address);
    return it == index_.end() ? nullptr : &it->second.at->second;
}

std::pair<uint32_t, ssdp_sender_table::sender_state*> ssdp_sender_table::oldest() {
    std::list<entry>& from = probation_.empty() ? kept_ : probation_;
    if (from.empty()) return {0, nullptr};
    return {from.back().first, &from.back().second};
}

void ssdp_sender_table::forget_oldest() {
    std::list<entry>& from = probation_.empty() ? kept_ : probation_;
    if (from.empty()) return;
    index_.erase(from.back().first);
    from.pop_back();
}

void ssdp_sender_table::clear() {
    index_.clear();
    probation_.clear();
    kept_.clear();
}

// List iterators in place survive the rebuild; only the bucket array shrinks.
void ssdp_sender_table::shrink() { std::unordered_map<uint32_t, place>(index_.begin(), index_.end()).swap(index_); }
