#include "provider/listing_cache.h"

#include <algorithm>
#include <iterator>
#include <utility>

std::list<listing_cache::entry>::iterator listing_cache::entry_of(int64_t parent_row_id, const std::string& key,
                                                                  const std::shared_ptr<const void>& profiles) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const entry& e) {
        return e.parent_row_id == parent_row_id && e.key == key && e.profiles == profiles;
    });
}

void listing_cache::drop(std::list<entry>::iterator it) {
    kept_ids_ -= it->listing->size();
    entries_.erase(it);
}

bool listing_cache::newer(const library_state& a, const library_state& b) {
    return a.same_epoch(b) && a.changes > b.changes;
}

listing_cache::ids listing_cache::find(int64_t parent_row_id, const std::string& key,
                                       const std::shared_ptr<const void>& profiles, const library_state& state) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entry_of(parent_row_id, key, profiles);
    if (it == entries_.end()) return nullptr;
    if (it->state != state) {
        // A listing of an older state goes; one of a newer state stays for
        // the readers that see it (this reader's snapshot began earlier).
        if (!newer(it->state, state)) drop(it);
        return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return it->listing;
}

void listing_cache::keep(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
                         const library_state& state, ids listing) {
    if (!listing || listing->size() > max_ids) return;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = entry_of(parent_row_id, key, profiles);
    if (it != entries_.end()) {
        if (newer(it->state, state)) return;
        drop(it);
    }
    kept_ids_ += listing->size();
    entries_.push_front(entry{parent_row_id, key, std::move(profiles), state, std::move(listing)});
    while (entries_.size() > max_listings || kept_ids_ > max_kept_ids) drop(std::prev(entries_.end()));
}
