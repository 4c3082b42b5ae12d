// Listings kept for the next pages, on any connection: found only for the
// same parent, key, profiles and commit generation; a listing of an older
// generation is dropped when asked for; the oldest goes beyond the bound.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/listing_cache.h"

namespace {

listing_cache::ids ids_of(std::vector<int64_t> v) { return std::make_shared<const std::vector<int64_t>>(std::move(v)); }

TEST(ListingCache, FoundOnlyForWhatItWasReadFor) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    const auto others = std::make_shared<int>(2);
    const listing_cache::ids listing = ids_of({5, 6, 7});
    cache.keep(42, "generic", profiles, 9, listing);

    EXPECT_EQ(cache.find(42, "generic", profiles, 9), listing);
    struct miss {
        int64_t parent;
        std::string key;
        std::shared_ptr<const void> profiles;
        uint64_t generation;
    };
    for (const miss& m :
         {miss{43, "generic", profiles, 9}, miss{42, "nomkv", profiles, 9}, miss{42, "generic", others, 9}}) {
        EXPECT_EQ(cache.find(m.parent, m.key, m.profiles, m.generation), nullptr) << m.parent << " " << m.key;
    }
    EXPECT_EQ(cache.find(42, "generic", profiles, 9), listing) << "a miss of other keys leaves it";
    // The library has changed since: dropped, also for the generation it
    // was read at.
    EXPECT_EQ(cache.find(42, "generic", profiles, 10), nullptr);
    EXPECT_EQ(cache.find(42, "generic", profiles, 9), nullptr);
}

TEST(ListingCache, BoundedInListingsAndInSize) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    for (int64_t parent = 0; parent <= int64_t(listing_cache::max_listings); ++parent) {
        cache.keep(parent, "k", profiles, 1, ids_of({parent}));
        if (parent == 2) cache.find(0, "k", profiles, 1);  // used again: kept longer than 1
    }
    EXPECT_NE(cache.find(0, "k", profiles, 1), nullptr);
    EXPECT_EQ(cache.find(1, "k", profiles, 1), nullptr) << "used longest ago";
    EXPECT_NE(cache.find(int64_t(listing_cache::max_listings), "k", profiles, 1), nullptr);

    // Kept again under the same keys: replaced, not doubled.
    cache.keep(0, "k", profiles, 2, ids_of({1, 2}));
    EXPECT_EQ(cache.find(0, "k", profiles, 2)->size(), 2u);

    cache.keep(99, "huge", profiles, 1, ids_of(std::vector<int64_t>(listing_cache::max_ids + 1, 7)));
    EXPECT_EQ(cache.find(99, "huge", profiles, 1), nullptr);
}

}  // namespace
