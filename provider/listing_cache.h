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
// reader. At most max_listings are kept, weighing at most max_kept_ids ids
// together (kept_listing::weight); the one used longest ago goes first. A
// listing of more than max_ids ids is not kept.
//
// Readers that miss one listing at the same time read it once: the first
// one to miss it gets a claim (find_or_claim) and reads it; the others that
// miss it meanwhile (the same parent, key, profiles and state) wait for
// the listing that reader hands over (claim::fulfil), kept or not. What a
// waiter does when the reader does not deliver:
//   - the reader fails (its claim goes without a listing: a database error,
//     an exception): the claim passes to one waiter, which reads; the
//     others go on waiting for it;
//   - the reader is slow: a waiter waits at most `patience` in all (10 s by
//     default, some ten times a read of the longest playlist on a busy
//     machine), then reads alone and is answered; the reader still hands
//     its listing to whoever waits for it then.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/library_state.h"
#include "provider/kept_listing.h"

class listing_cache {
    struct flight;

public:
    using kept = std::shared_ptr<const kept_listing>;
    static constexpr std::size_t max_listings = 8;
    static constexpr std::size_t max_ids = 1 << 20;
    static constexpr std::size_t max_kept_ids = 2 * max_ids;  // 16 MB

    // The duty to read a listing that no one has kept, and to hand it to
    // the readers waiting for it. Dropped without a listing (fulfil not
    // called: the read failed), it passes to one of them.
    class claim {
    public:
        claim() = default;
        ~claim();
        claim(const claim&) = delete;
        claim& operator=(const claim&) = delete;

        // Whether this reader holds the claim.
        explicit operator bool() const { return flight_ != nullptr; }
        // Hands the listing read to the waiting readers (null: failed) and
        // ends the claim.
        void fulfil(kept listing);

    private:
        friend class listing_cache;
        listing_cache* cache_ = nullptr;
        std::shared_ptr<flight> flight_;
    };

    explicit listing_cache(std::chrono::milliseconds patience = std::chrono::seconds(10)) : patience_(patience) {}

    // The listing kept for these, else null.
    kept find(int64_t parent_row_id, const std::string& key, const std::shared_ptr<const void>& profiles,
              const library_state& state);
    // The same, and when none is kept: the listing of the reader that
    // claimed it meanwhile (waited for), else null with `reading` holding
    // the claim (this reader reads), else (waited `patience` in vain) null
    // without a claim: this reader reads alone.
    kept find_or_claim(int64_t parent_row_id, const std::string& key, const std::shared_ptr<const void>& profiles,
                       const library_state& state, claim& reading);
    void keep(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
              const library_state& state, kept listing);
    // The readers waiting now for a listing still being read.
    std::size_t waiting();
    // Keeps `listing` in the place of `old` (a revision of it) and returns
    // it; when another reader replaced `old` meanwhile, that one stays and
    // is returned instead (to be revised in turn). When `old` is not kept
    // for these (it never was, or went), `listing` is returned, not kept.
    kept replace(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
                 const library_state& state, const kept& old, kept listing);

private:
    struct entry {
        int64_t parent_row_id = -1;
        std::string key;
        std::shared_ptr<const void> profiles;
        library_state state;
        kept listing;
    };
    // A listing being read under a claim.
    struct flight {
        int64_t parent_row_id = -1;
        std::string key;
        std::shared_ptr<const void> profiles;
        library_state state;
        bool done = false;
        kept listing;             // handed over (null: the reader failed)
        std::size_t waiters = 0;  // readers waiting for it
    };
    // Whether a is a later state of the same file than b.
    static bool newer(const library_state& a, const library_state& b);
    // The entry of the listing, or entries_.end() (under lock_).
    std::list<entry>::iterator entry_of(int64_t parent_row_id, const std::string& key,
                                        const std::shared_ptr<const void>& profiles);
    // find, under lock_.
    kept find_locked(int64_t parent_row_id, const std::string& key, const std::shared_ptr<const void>& profiles,
                     const library_state& state);
    // keep, under lock_.
    void keep_locked(int64_t parent_row_id, const std::string& key, std::shared_ptr<const void> profiles,
                     const library_state& state, kept listing);
    // Ends a flight: its waiters get the listing.
    void land(const std::shared_ptr<flight>& f, kept listing);

    // Drops an entry (under lock_).
    void drop(std::list<entry>::iterator it);

    const std::chrono::milliseconds patience_;
    std::mutex lock_;
    std::condition_variable landed_;  // a flight ended
    std::list<entry> entries_;        // used last first
    std::size_t kept_ids_ = 0;        // the weights of entries_ together
    std::vector<std::shared_ptr<flight>> flights_;
};
