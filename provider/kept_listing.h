#pragma once
// A listing of children as listing_cache keeps it: the row ids a client's
// filter kept, in listing order. A kind of listing that must be checked
// before a page of it is served keeps what it checks beside the ids
// (playlist_listing); weight() counts that too against the cache's bound.
// Never changed once made: a listing found to need a change is replaced by
// another.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The positions [first, last) of the window of start and count (count 0: no
// limit) in a listing of `listed` entries.
inline std::pair<int64_t, int64_t> page_window(int64_t start, int64_t count, int64_t listed) {
    const int64_t first = std::min<int64_t>(std::max<int64_t>(start, 0), listed);
    return {first, count > 0 && count < listed - first ? first + count : listed};
}

class kept_listing {
public:
    explicit kept_listing(std::vector<int64_t> ids) : ids_(std::move(ids)) { ids_.shrink_to_fit(); }
    virtual ~kept_listing() = default;
    kept_listing(const kept_listing&) = delete;
    kept_listing& operator=(const kept_listing&) = delete;

    const std::vector<int64_t>& ids() const { return ids_; }
    // Its room in ids (8 bytes each).
    virtual std::size_t weight() const { return ids_.size(); }

private:
    std::vector<int64_t> ids_;
};
