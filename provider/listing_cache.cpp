/*
 * Keeps recent listings in a list with the most recent first, keyed by parent row, filter key,
 * profiles pointer and library state, bounded by count and by summed weight. A claim makes one
 * reader of a missing listing, while readers asking for the same key and state wait for it until
 * patience_ runs out. find_locked drops stale entries, keep_locked evicts from the tail, and
 * replace swaps a listing only when the caller still holds the one that is kept.
 */
#include "provider/listing_cache.h"

#include <algorithm>
#include <iterator>
#include <utility>

listing_cache::claim::~claim() {
    // A claim dropped without fulfil lands nothing, so its waiters wake and one of them claims
    // anew.
    if (flight_) fulfil(nullptr);
}

void listing_cache::claim::fulfil(kept listing) {
    if (!flight_) return;
    // land wakes the waiters; resetting flight_ makes later fulfils do nothing.
    cache_->land(flight_, std::move(listing));
    flight_.reset();
}

std::list<listing_cache::entry>::iterator listing_cache::entry_of(int64_t parent_row_id, const std::string& key,
                                                                  const std::shared_ptr<const void>& profiles) {
    // Linear search; profiles match only when they are the same object.
    return std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) {
        return e.parent_row_id == parent_row_id && e.key == key && e.profiles == profiles;
    });
}

void listing_cache::drop(std::list<entry>::iterator it) {
    // Keeps kept_ids_ equal to the summed weight of the entries.
    kept_ids_ -= it->listing->weight();
    entries_.erase(it);
}

bool listing_cache::newer(const library_state& a, const library_state& b) {
    // Newer only within the same epoch: changes 7 against 5 is newer, but any other epoch is never
    // newer, so its entry is dropped.
    return a.same_epoch(b) && a.changes > b.changes;
}

listing_cache::kept listing_cache::find_locked(int64_t parent_row_id, const std::string& key,
                                               const std::shared_ptr<const void>& profiles,
                                               const library_state& state) {
    const auto it = entry_of(parent_row_id, key, profiles);
    if (it == entries_.end()) return nullptr;
    if (it->state != state) {
        // A listing of an older state goes; one of a newer state stays for
        // the readers that see it (this reader's snapshot began earlier).
        if (!newer(it->state, state)) drop(it);
        return nullptr;
    }
    // Moved to the front as most recently used; eviction takes from the tail.
    entries_.splice(entries_.begin(), entries_, it);
    return it->listing;
}

listing_cache::kept listing_cache::find(int64_t parent_row_id, const std::string& key,
                                        const std::shared_ptr<const void>& profiles, const library_state& state) {
    std::lock_guard<std::mutex> guard(lock_);
    return find_locked(parent_row_id, key, profiles, state);
}

listing_cache::kept listing_cache::find_or_claim(int64_t parent_row_id, const std::string& key,
                                                 const std::shared_ptr<const void>& profiles,
                                                 const library_state& state, claim& reading) {
    std::unique_lock<std::mutex> guard(lock_);
    // One deadline for all rounds: a waiter whose reader failed gets no fresh patience.
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    for (;;) {
        if (kept found = find_locked(parent_row_id, key, profiles, state)) return found;
        const auto it = std::find_if(flights_.begin(), flights_.end(), [&](const std::shared_ptr<flight>& f) {
            return f->parent_row_id == parent_row_id && f->key == key && f->profiles == profiles && f->state == state;
        });
        if (it == flights_.end()) {
            auto f = std::make_shared<flight>();
            f->parent_row_id = parent_row_id;
            f->key = key;
            f->profiles = profiles;
            f->state = state;
            flights_.push_back(f);
            reading.cache_ = this;
            // The caller is now the reader and must fulfil the claim or drop it.
            reading.flight_ = std::move(f);
            return nullptr;
        }
        const std::shared_ptr<flight> f = *it;
        ++f->waiters;
        // The wait lets go of the lock; the waiters count is what waiting() sums.
        const bool landed = landed_.wait_until(guard, deadline, [&] { return f->done; });
        --f->waiters;
        if (!landed) return nullptr;  // read alone
        // A reader that landed nothing sends the loop round to find or claim again.
        if (f->listing) return f->listing;
        // The reader failed: the first waiter back claims it anew.
    }
}

std::size_t listing_cache::waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t readers = 0;
    for (const std::shared_ptr<flight>& f : flights_) readers += f->waiters;
    return readers;
}

void listing_cache::land(const std::shared_ptr<flight>& f, kept listing) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        f->listing = std::move(listing);
        f->done = true;
        // Waiters hold their own shared pointer, so the flight outlives its removal; new readers
        // find the kept entry or start a new flight.
        flights_.erase(std::remove(flights_.begin(), flights_.end(), f), flights_.end());
    }
    landed_.notify_all();
}

void listing_cache::keep_locked(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
                                const library_state& state, kept listing) {
    // Null listings and listings heavier than max_ids are served but never kept.
    if (!listing || listing->weight() > max_ids) return;
    const auto it = entry_of(parent_row_id, key, profiles);
    if (it != entries_.end()) {
        // An entry of a newer state stays for the readers that see that state.
        if (newer(it->state, state)) return;
        drop(it);
    }
    kept_ids_ += listing->weight();
    entries_.push_front(entry{parent_row_id, key, std::move(profiles), state, std::move(listing)});
    while (entries_.size() > max_listings || kept_ids_ > max_kept_ids) drop(std::prev(entries_.end()));
}

void listing_cache::keep(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
                         const library_state& state, kept listing) {
    std::lock_guard<std::mutex> guard(lock_);
    keep_locked(parent_row_id, key, std::move(profiles), state, std::move(listing));
}

listing_cache::kept listing_cache::replace(int64_t parent_row_id, const std::string& key,
                                           std::shared_ptr<const void> profiles, const library_state& state,
                                           const kept& old, kept listing) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entry_of(parent_row_id, key, profiles);
    // The entry went or its state changed meanwhile: the new listing is served, not kept.
    if (it == entries_.end() || it->state != state) return listing;  // served, not kept
    // Another caller replaced it first; both then serve the same listing.
    if (it->listing != old) return it->listing;
    keep_locked(parent_row_id, key, std::move(profiles), state, listing);
    return listing;
}
