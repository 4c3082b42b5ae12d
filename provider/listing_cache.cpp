#include "provider/listing_cache.h"

#include <utility>

listing_cache::ids listing_cache::find(int64_t parent_row_id, const std::string& key,
                                       const std::shared_ptr<const void>& profiles, uint64_t generation) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->parent_row_id != parent_row_id || it->key != key || it->profiles != profiles) continue;
        if (it->generation != generation) {
            entries_.erase(it);  // the library has changed since
            return nullptr;
        }
        entries_.splice(entries_.begin(), entries_, it);
        return it->listing;
    }
    return nullptr;
}

void listing_cache::keep(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
                         uint64_t generation, ids listing) {
    if (!listing || listing->size() > max_ids) return;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->parent_row_id == parent_row_id && it->key == key && it->profiles == profiles) {
            entries_.erase(it);
            break;
        }
    }
    entries_.push_front(entry{parent_row_id, key, std::move(profiles), generation, std::move(listing)});
    if (entries_.size() > max_listings) entries_.pop_back();
}
