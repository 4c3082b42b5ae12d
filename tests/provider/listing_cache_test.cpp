// Listings kept for the next pages, on any connection: found only for the
// same parent, key, profiles and library state; a listing of an older state
// goes when a reader of a newer one asks, one of a newer state stays for
// its readers; the oldest goes beyond the bounds (of listings, of ids).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/listing_cache.h"

namespace {

listing_cache::ids ids_of(std::vector<int64_t> v) { return std::make_shared<const std::vector<int64_t>>(std::move(v)); }

library_state at(int64_t changes, int64_t epoch = 77) { return library_state{epoch, changes}; }

TEST(ListingCache, FoundOnlyForWhatItWasReadFor) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    const auto others = std::make_shared<int>(2);
    const listing_cache::ids listing = ids_of({5, 6, 7});
    cache.keep(42, "generic", profiles, at(9), listing);

    EXPECT_EQ(cache.find(42, "generic", profiles, at(9)), listing);
    struct miss {
        int64_t parent;
        std::string key;
        std::shared_ptr<const void> profiles;
        library_state state;
    };
    for (const miss& m : {miss{43, "generic", profiles, at(9)}, miss{42, "nomkv", profiles, at(9)},
                          miss{42, "generic", others, at(9)}, miss{42, "generic", profiles, at(8)}}) {
        EXPECT_EQ(cache.find(m.parent, m.key, m.profiles, m.state), nullptr)
            << m.parent << " " << m.key << " " << m.state.epoch << ":" << m.state.changes;
    }
    EXPECT_EQ(cache.find(42, "generic", profiles, at(9)), listing)
        << "a miss of other keys, or of a reader of an older state, leaves it";
    // A reader of a newer state: the listing is of no use any more.
    EXPECT_EQ(cache.find(42, "generic", profiles, at(10)), nullptr);
    EXPECT_EQ(cache.find(42, "generic", profiles, at(9)), nullptr);
}

// Readers whose snapshots began at different states keep their listings in
// any order: the listing of the newest state is the one that stays.
TEST(ListingCache, AListingOfANewerStateIsNotReplacedByAnOlderOne) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    const listing_cache::ids newer = ids_of({5, 6});
    cache.keep(42, "generic", profiles, at(10), newer);
    cache.keep(42, "generic", profiles, at(9), ids_of({5, 6, 7}));
    EXPECT_EQ(cache.find(42, "generic", profiles, at(9)), nullptr);
    EXPECT_EQ(cache.find(42, "generic", profiles, at(10)), newer);
    // Another file (another epoch) is no older: its listing replaces it.
    const listing_cache::ids other_file = ids_of({1});
    cache.keep(42, "generic", profiles, at(3, 5), other_file);
    EXPECT_EQ(cache.find(42, "generic", profiles, at(3, 5)), other_file);
    EXPECT_EQ(cache.find(42, "generic", profiles, at(10)), nullptr);
}

TEST(ListingCache, BoundedInListingsAndInSize) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    for (int64_t parent = 0; parent <= int64_t(listing_cache::max_listings); ++parent) {
        cache.keep(parent, "k", profiles, at(1), ids_of({parent}));
        if (parent == 2) cache.find(0, "k", profiles, at(1));  // used again: kept longer than 1
    }
    EXPECT_NE(cache.find(0, "k", profiles, at(1)), nullptr);
    EXPECT_EQ(cache.find(1, "k", profiles, at(1)), nullptr) << "used longest ago";
    EXPECT_NE(cache.find(int64_t(listing_cache::max_listings), "k", profiles, at(1)), nullptr);

    // Kept again under the same keys: replaced, not doubled.
    cache.keep(0, "k", profiles, at(2), ids_of({1, 2}));
    EXPECT_EQ(cache.find(0, "k", profiles, at(2))->size(), 2u);

    cache.keep(99, "huge", profiles, at(1), ids_of(std::vector<int64_t>(listing_cache::max_ids + 1, 7)));
    EXPECT_EQ(cache.find(99, "huge", profiles, at(1)), nullptr);

    // Listings of max_ids ids each: two are kept together, not three (the
    // one used longest ago goes).
    listing_cache full;
    for (int64_t parent = 0; parent < 3; ++parent) {
        full.keep(parent, "big", profiles, at(1), ids_of(std::vector<int64_t>(listing_cache::max_ids, parent)));
    }
    EXPECT_EQ(full.find(0, "big", profiles, at(1)), nullptr);
    EXPECT_NE(full.find(1, "big", profiles, at(1)), nullptr);
    EXPECT_NE(full.find(2, "big", profiles, at(1)), nullptr);
}

}  // namespace
