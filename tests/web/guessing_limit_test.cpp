// The guessing limit by itself, on a clock the test sets: when an address
// is held off and for how long, that nobody else is, what is not counted,
// when an address starts afresh, and the bound on the table.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "http/client_address.h"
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

TEST(GuessingLimit, TheMinuteSlides) {
    guessing_limit limit;
    pt::datetime now = start;
    uint64_t guess = 0;
    limit.note_wrong(guesser, ++guess, now);
    now += 59600;
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(limit.note_wrong(guesser, ++guess, now));
    now += 600;
    // The tenth: the first one is 60.2 s old by now.
    EXPECT_FALSE(limit.note_wrong(guesser, ++guess, now));
    EXPECT_EQ(limit.held_for(guesser, now), 0);
    // The eleventh: ten within 0.6 s.
    EXPECT_TRUE(limit.note_wrong(guesser, ++guess, now));
    EXPECT_EQ(limit.held_for(guesser, now), 1 * second);
}

TEST(GuessingLimit, AHoldLastsWhateverOtherAddressesDo) {
    guessing_limit limit;
    pt::datetime now = ten_guesses(limit, guesser, start);
    uint64_t guess = 100;
    while (limit.held_for(guesser, now) < 300 * second) {
        now += limit.held_for(guesser, now);
        limit.note_wrong(guesser, ++guess, now);
    }
    const pt::datetime held_until = now + 300 * second;
    // Twenty thousand other addresses, one wrong password each.
    for (int host = 0; host < 20000; ++host) {
        limit.note_wrong(pt::ipaddress(172, 16 + host / 65536, (host / 256) % 256, host % 256), 1, now);
        if (host % 1000 == 0) now += second;
    }
    EXPECT_LE(limit.size(), 4096u);
    EXPECT_LE(limit.networks(), 1024u);
    EXPECT_EQ(limit.held_for(guesser, now), held_until - now);
    // Served again when its hold ends.
    EXPECT_EQ(limit.held_for(guesser, held_until), 0);
}

TEST(GuessingLimit, CyclingThroughManyAddressesIsSoonHeldOff) {
    guessing_limit limit;
    const pt::ipaddress other_owner(192, 168, 5, 9);
    pt::datetime now = start;
    int checked = 0;
    uint64_t guess = 0;
    // Three rounds through 20 000 addresses of 79 networks, a wrong
    // password every millisecond: a minute of guessing.
    for (int round = 0; round < 3; ++round) {
        for (int host = 0; host < 20000; ++host, ++now) {
            const pt::ipaddress a(10, 20, host / 254, 1 + host % 254);
            if (limit.held_for(a, now) > 0) continue;
            ++checked;
            limit.note_wrong(a, ++guess, now);
        }
        EXPECT_EQ(limit.held_for(other_owner, now), 0);
        EXPECT_EQ(limit.held_for(owner, now), 0);
    }
    EXPECT_LT(checked, 6000);  // each address its own ten a minute would be 60 000
    EXPECT_LE(limit.size(), 4096u);
    EXPECT_LE(limit.networks(), 1024u);
    // Once the holds are over, the addresses are served again.
    now += 6 * 60 * second;
    EXPECT_EQ(limit.held_for(pt::ipaddress(10, 20, 0, 1), now), 0);
    EXPECT_EQ(limit.held_for(pt::ipaddress(10, 20, 70, 7), now), 0);
}

TEST(GuessingLimit, AnIPv6ClientIsCountedByItsSlash64) {
    kr_test::log_file log;
    guessing_limit limit;
    pt::datetime now = start;
    // A new address of the same /64 for each guess.
    for (int i = 0; i < 10; ++i, now += 100) {
        limit.note_wrong(client_address::parse("2001:db8:1:2::" + std::to_string(i + 1), true), 1000 + i, now);
    }
    EXPECT_GT(limit.held_for(client_address::parse("2001:db8:1:2:ffff::9", true), now), 0);
    EXPECT_EQ(limit.held_for(client_address::parse("2001:db8:1:3::1", true), now), 0);
    EXPECT_EQ(limit.held_for(owner, now), 0);
    EXPECT_EQ(log.count("Wrong passwords: 10 from 2001:db8:1:2::/64 within 60 s"), 1) << log.text();
}

TEST(GuessingLimit, FullTablesStayBoundedAndRecover) {
    guessing_limit::settings settings;
    settings.max_addresses = 8;
    settings.max_networks = 4;
    guessing_limit limit(settings);
    pt::datetime now = start;
    uint64_t guess = 0;
    // Guessers of 40 networks fill both tables; the rest share one record.
    for (int round = 0; round < 12; ++round) {
        for (int net = 0; net < 40; ++net) {
            const pt::ipaddress a(100, 64, net, 1 + round);
            if (limit.held_for(a, now) == 0) limit.note_wrong(a, ++guess, now);
        }
        now += 100;
    }
    EXPECT_EQ(limit.size(), 8u);
    EXPECT_EQ(limit.networks(), 4u);
    EXPECT_GT(limit.held_for(pt::ipaddress(100, 64, 39, 1), now), 0);
    // Once the holds are over and the minute has passed, records make room:
    // a new address has its own ten again.
    now += 2 * 60 * second;
    const pt::ipaddress late(198, 51, 100, 1);
    EXPECT_EQ(limit.held_for(late, now), 0);
    for (uint64_t i = 0; i < 9; ++i) limit.note_wrong(late, 5000 + i, now);
    EXPECT_EQ(limit.held_for(late, now), 0);
    EXPECT_EQ(limit.held_for(owner, now), 0);
    EXPECT_TRUE(limit.note_wrong(late, 6000, now));
    EXPECT_EQ(limit.held_for(late, now), 1 * second);
    EXPECT_EQ(limit.held_for(owner, now), 0);
}
