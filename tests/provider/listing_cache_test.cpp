// Listings kept for the next pages, on any connection: found only for the
// same parent, key, profiles and library state; a listing of an older state
// goes when a reader of a newer one asks, one of a newer state stays for
// its readers; the oldest goes beyond the bounds (of listings, of ids). A
// listing missed by several readers at once is read by one, whom the others
// wait for (within their patience); a revision replaces only the listing it
// revises.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "provider/listing_cache.h"

namespace {

listing_cache::kept ids_of(std::vector<int64_t> v) { return std::make_shared<const kept_listing>(std::move(v)); }

library_state at(int64_t changes, int64_t epoch = 77) { return library_state{epoch, changes}; }

TEST(ListingCache, FoundOnlyForWhatItWasReadFor) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    const auto others = std::make_shared<int>(2);
    const listing_cache::kept listing = ids_of({5, 6, 7});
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
    const listing_cache::kept newer = ids_of({5, 6});
    cache.keep(42, "generic", profiles, at(10), newer);
    cache.keep(42, "generic", profiles, at(9), ids_of({5, 6, 7}));
    EXPECT_EQ(cache.find(42, "generic", profiles, at(9)), nullptr);
    EXPECT_EQ(cache.find(42, "generic", profiles, at(10)), newer);
    // Another file (another epoch) is no older: its listing replaces it.
    const listing_cache::kept other_file = ids_of({1});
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
    EXPECT_EQ(cache.find(0, "k", profiles, at(2))->ids().size(), 2u);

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

// Readers that miss one listing at once: the first claims it, the others
// wait and get the listing it reads (also one it does not keep); a reader
// of another state does not wait for it.
TEST(ListingCache, ReadersThatMissAListingAtOnceWaitForTheFirst) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    listing_cache::claim first;
    EXPECT_EQ(cache.find_or_claim(42, "k", profiles, at(9), first), nullptr);
    ASSERT_TRUE(first);
    std::vector<std::future<listing_cache::kept>> waiters;
    std::atomic<int> claimed{0};
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] {
            listing_cache::claim mine;
            listing_cache::kept found = cache.find_or_claim(42, "k", profiles, at(9), mine);
            if (mine) ++claimed;
            return found;
        }));
    }
    {
        listing_cache::claim other_state;
        EXPECT_EQ(cache.find_or_claim(42, "k", profiles, at(10), other_state), nullptr);
        EXPECT_TRUE(other_state) << "a reader of another state reads its own";
    }
    for (auto& w : waiters) {
        EXPECT_EQ(w.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "waits for the reader";
    }
    const listing_cache::kept read = ids_of({5, 6});
    first.fulfil(read);  // handed over, not kept
    for (auto& w : waiters) EXPECT_EQ(w.get(), read);
    EXPECT_EQ(claimed.load(), 0);
    EXPECT_EQ(cache.find(42, "k", profiles, at(9)), nullptr);
}

// A reader that fails (its claim goes without a listing) passes the claim
// to one waiter, which reads; the others wait for that one. A reader that
// takes longer than a waiter's patience: the waiter reads alone.
TEST(ListingCache, AWaiterReadsWhenTheReaderFailsOrTakesTooLong) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    auto first = std::make_unique<listing_cache::claim>();
    ASSERT_EQ(cache.find_or_claim(42, "k", profiles, at(9), *first), nullptr);
    std::atomic<int> claims{0};
    const listing_cache::kept second_read = ids_of({7});
    const auto until_waiting = [&](std::size_t readers) {
        while (cache.waiting() != readers) std::this_thread::yield();
    };
    auto waiter = [&] {
        listing_cache::claim mine;
        listing_cache::kept found = cache.find_or_claim(42, "k", profiles, at(9), mine);
        if (mine) {
            ++claims;
            until_waiting(1);  // the other waits for this one now
            mine.fulfil(second_read);
            return second_read;
        }
        return found;
    };
    auto a = std::async(std::launch::async, waiter);
    auto b = std::async(std::launch::async, waiter);
    until_waiting(2);
    first.reset();  // failed
    EXPECT_EQ(a.get(), second_read);
    EXPECT_EQ(b.get(), second_read);
    EXPECT_EQ(claims.load(), 1) << "one waiter read after the failure, the other waited for it";

    listing_cache impatient(std::chrono::milliseconds(200));
    listing_cache::claim slow;
    ASSERT_EQ(impatient.find_or_claim(43, "k", profiles, at(9), slow), nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    listing_cache::claim alone;
    EXPECT_EQ(impatient.find_or_claim(43, "k", profiles, at(9), alone), nullptr);
    EXPECT_FALSE(alone) << "read alone, not claimed: the slow reader still holds it";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
}

// A revision replaces the listing it revises; when another reader's
// revision came first, that one stays (and is returned); a listing not
// kept is not kept by its revision.
TEST(ListingCache, ARevisionReplacesOnlyTheListingItRevises) {
    listing_cache cache;
    const auto profiles = std::make_shared<int>(1);
    const listing_cache::kept old = ids_of({1, 2, 3});
    cache.keep(42, "k", profiles, at(9), old);
    const listing_cache::kept mine = ids_of({1, 3});
    EXPECT_EQ(cache.replace(42, "k", profiles, at(9), old, mine), mine);
    EXPECT_EQ(cache.find(42, "k", profiles, at(9)), mine);
    const listing_cache::kept late = ids_of({1});
    EXPECT_EQ(cache.replace(42, "k", profiles, at(9), old, late), mine) << "revises a listing replaced meanwhile";
    EXPECT_EQ(cache.find(42, "k", profiles, at(9)), mine);
    const listing_cache::kept never_kept = ids_of({4});
    EXPECT_EQ(cache.replace(43, "k", profiles, at(9), never_kept, late), late);
    EXPECT_EQ(cache.find(43, "k", profiles, at(9)), nullptr);
}

}  // namespace
