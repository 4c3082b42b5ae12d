#pragma once
// The children of a parent as the ContentDirectory listed them for a client
// (the row ids its filter kept, in listing order), kept for the next pages
// of the same listing on any connection: a TV paging through an album of
// 60 000 tracks, or eight of them at once after a pause, reads the children
// once instead of once per connection.
//
// A listing is kept under its parent row (-1 for the items of a navigation
// level, -2 for the entries of a playlist file, -3 for the containers of a
// navigation level), the caller's own key (the client profile; a level's
// query), the renderer profiles it was filtered with (held, so that their
// address cannot be taken by others) and the library state its read
// transaction saw (library/library_state.h); it is found only by a reader
// that brings all four the same, the state read inside its own read
// transaction. A listing of a newer state (the same file and epoch, more
// changes) is neither replaced by one of an older state nor dropped by its
// reader. At most max_listings are kept, holding at most max_kept_ids ids
// together; the one used longest ago goes first. A listing of more than
// max_ids ids is not kept.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/library_state.h"

class listing_cache {
public:
    using ids = std::shared_ptr<const std::vector<int64_t>>;
    static constexpr std::size_t max_listings = 8;
    static constexpr std::size_t max_ids = 1 << 20;
    static constexpr std::size_t max_kept_ids = 2 * max_ids;  // 16 MB

    // The listing kept for these, else null.
    ids find(int64_t parent_row_id, const std::string& key, const std::shared_ptr<const void>& profiles,
             const library_state& state);
    void keep(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
              const library_state& state, ids listing);

private:
    struct entry {
        int64_t parent_row_id = -1;
        std::string key;
        std::shared_ptr<const void> profiles;
        library_state state;
        ids listing;
    };
    // Whether a is a later state of the same file than b.
    static bool newer(const library_state& a, const library_state& b);
    // The entry of the listing, or entries_.end() (under lock_).
    std::list<entry>::iterator entry_of(int64_t parent_row_id, const std::string& key,
                                        const std::shared_ptr<const void>& profiles);

    // Drops an entry (under lock_).
    void drop(std::list<entry>::iterator it);

    std::mutex lock_;
    std::list<entry> entries_;  // used last first
    std::size_t kept_ids_ = 0;  // the ids of entries_ together
};
