// The guessing limit by itself, on a clock the test sets: when an address
// is held off and for how long, that nobody else is, what is not counted,
// when an address starts afresh, and the bound on the table.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/datetime.h"
#include "runtime/ipaddress.h"
#include "tests/support/log_file.h"
#include "web/guessing_limit.h"

namespace {

const pt::ipaddress guesser(203, 0, 113, 7);
const pt::ipaddress owner(10, 99, 0, 3);
constexpr pt::datetime start = 740000LL * pt::msecs_per_day;
constexpr pt::datetime second = 1000;

// Ten different wrong passwords from the address, one every 100 ms from
// `at`; the time after the last one.
pt::datetime ten_guesses(guessing_limit& limit, pt::ipaddress address, pt::datetime at) {
    for (uint64_t i = 0; i < 10; ++i) {
        limit.note_wrong(address, 1000 + i, at);
        if (i < 9) at += 100;
    }
    return at;
}

}  // namespace

TEST(GuessingLimit, HoldsOffOnlyTheGuesserLongerEachTimeUpToTheCap) {
    kr_test::log_file log;
    guessing_limit limit;
    pt::datetime now = start;
    for (uint64_t i = 0; i < 9; ++i) {
        EXPECT_FALSE(limit.note_wrong(guesser, i + 1, now));
        EXPECT_EQ(limit.held_for(guesser, now), 0);
        now += 100;
    }
    EXPECT_TRUE(limit.note_wrong(guesser, 10, now));  // the tenth within a minute
    EXPECT_EQ(limit.held_for(guesser, now), 1 * second);
    EXPECT_EQ(limit.held_for(owner, now), 0);
    EXPECT_EQ(limit.held_for(guesser, now + 400), 600);

    // Each wrong one after a hold: twice as long, up to five minutes.
    const std::vector<int64_t> holds = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    uint64_t guess = 100;
    for (int64_t hold : holds) {
        SCOPED_TRACE(hold);
        now += limit.held_for(guesser, now);
        EXPECT_EQ(limit.held_for(guesser, now), 0);  // served again once the hold is over
        EXPECT_FALSE(limit.note_wrong(guesser, ++guess, now));
        EXPECT_EQ(limit.held_for(guesser, now), hold * second);
        EXPECT_EQ(limit.held_for(owner, now), 0);
    }
    // A clock set back holds no longer than the hold itself.
    EXPECT_EQ(limit.held_for(guesser, now - 3600 * second), 300 * second);
    // One line for the whole episode.
    EXPECT_EQ(log.count("Wrong passwords: 10 from 203.0.113.7 within 60 s"), 1);
    EXPECT_EQ(log.count("Wrong passwords"), 1);

    // Quiet for a quarter of an hour: the address starts afresh.
    now += 15 * 60 * second;
    EXPECT_EQ(limit.held_for(guesser, now), 0);
    EXPECT_FALSE(limit.note_wrong(guesser, ++guess, now));
    EXPECT_EQ(limit.held_for(guesser, now), 0);
}

TEST(GuessingLimit, WhatIsNotCounted) {
    guessing_limit limit;
    pt::datetime now = start;
    // A browser sending the wrong password it keeps, with every request.
    for (int i = 0; i < 50; ++i, now += 100) limit.note_wrong(guesser, 77, now);
    EXPECT_EQ(limit.held_for(guesser, now), 0);
    // Nine a minute, for ten minutes.
    now += 61 * second;
    uint64_t guess = 1000;
    for (int minute = 0; minute < 10; ++minute) {
        for (int i = 0; i < 9; ++i) limit.note_wrong(guesser, ++guess, now + i * second);
        now += 61 * second;
    }
    EXPECT_EQ(limit.held_for(guesser, now), 0);
    // Alternating two wrong ones counts them all.
    for (int i = 0; i < 10; ++i) limit.note_wrong(owner, 1 + i % 2, now);
    EXPECT_GT(limit.held_for(owner, now), 0);
}

TEST(GuessingLimit, ManyGuessingAddressesKeepTheTableBounded) {
    guessing_limit::settings settings;
    settings.max_addresses = 64;
    guessing_limit limit(settings);
    pt::datetime now = ten_guesses(limit, guesser, start);
    ASSERT_GT(limit.held_for(guesser, now), 0);
    // Addresses of a whole network, each with a few wrong passwords.
    for (int host = 0; host < 5000; ++host) {
        const pt::ipaddress a(198, 18 + host / 65536, (host / 256) % 256, host % 256);
        for (uint64_t i = 0; i < 3; ++i) limit.note_wrong(a, i + 1, now);
        EXPECT_LE(limit.size(), 64u);
    }
    // The oldest records made room; new guessers are still held after ten.
    EXPECT_EQ(limit.size(), 64u);
    const pt::ipaddress late(198, 51, 100, 1);
    now = ten_guesses(limit, late, now);
    EXPECT_GT(limit.held_for(late, now), 0);
    EXPECT_EQ(limit.held_for(owner, now), 0);
}
