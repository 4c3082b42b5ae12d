// The guessing limit by itself, on a clock the test sets: when an address
// is held off and for how long, that nobody else is, what is not counted,
// when an address starts afresh, the bound on the tables, the rate that
// addresses which never signed in share, and the owner's clients that only
// their own wrong passwords hold.
#include <arpa/inet.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_control.h"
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

// This computer's addresses, as the test names them, for the life of the
// object.
class own_addresses {
public:
    explicit own_addresses(std::vector<std::string> texts) {
        set_local_address_source([texts] {
            std::vector<uint32_t> all;
            for (const std::string& t : texts) all.push_back(inet_addr(t.c_str()));
            return all;
        });
    }
    ~own_addresses() { set_local_address_source(nullptr); }
};

client_address peer(const std::string& text) { return client_address::parse(text, false); }
client_address proxied(const std::string& text) { return client_address::parse(text, true); }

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

// A guesser that takes turns at the two areas' passwords is held after its
// tenth in all, and its holds double on whichever area it tries.
TEST(GuessingLimit, BothAreasCountTogether) {
    using area = guessing_limit::area;
    const area areas[] = {area::library, area::administration};
    guessing_limit limit;
    pt::datetime now = start;
    for (uint64_t i = 0; i < 10; ++i, now += 100) {
        EXPECT_EQ(limit.note_wrong(guesser, i + 1, now, areas[i % 2]), i == 9) << i;
    }
    now -= 100;
    EXPECT_EQ(limit.held_for(guesser, now, area::library), 1 * second);
    uint64_t guess = 100;
    for (int64_t hold : {2, 4, 8, 16}) {
        now += limit.held_for(guesser, now, area::administration);
        ++guess;
        limit.note_wrong(guesser, guess, now, areas[guess % 2]);
        EXPECT_EQ(limit.held_for(guesser, now, area::library), hold * second);
        EXPECT_EQ(limit.held_for(guesser, now, area::administration), hold * second);
    }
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
    limit.note_right(owner, start);
    pt::datetime now = ten_guesses(limit, guesser, start);
    ASSERT_GT(limit.held_for(guesser, now), 0);
    // Addresses of a whole network, each with a few wrong passwords.
    for (int host = 0; host < 5000; ++host) {
        const pt::ipaddress a(198, 18 + host / 65536, (host / 256) % 256, host % 256);
        for (uint64_t i = 0; i < 3; ++i) limit.note_wrong(a, i + 1, now);
        EXPECT_LE(limit.size(), 64u);
    }
    // The oldest records made room; once the rate they share has filled
    // again, a new guesser is held after its own ten.
    EXPECT_EQ(limit.size(), 64u);
    EXPECT_EQ(limit.held_for(owner, now), 0);
    now += 3 * 60 * second;
    const pt::ipaddress late(198, 51, 100, 1);
    now = ten_guesses(limit, late, now);
    EXPECT_EQ(limit.hold_of(client_address::of_ipv4(late), now).ms, 1 * second);
    EXPECT_FALSE(limit.hold_of(client_address::of_ipv4(late), now).shared);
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
    EXPECT_EQ(limit.held_for(guesser, now), held_until - now);
    // Served again when its hold ends.
    EXPECT_EQ(limit.held_for(guesser, held_until), 0);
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

// Guessers that cycle through many addresses (other than the owner's),
// each well under ten wrong passwords a minute, as fast as they are
// answered (one a millisecond), for five minutes: however many addresses, they get the shared rate
// checked, and the owner's clients on the same networks are served at
// every moment. A device that never signed in waits at most the time to
// the next checked password, and once the guessing stops, everybody is
// served again.
TEST(GuessingLimit, CyclingThroughManyAddressesGainsNothingAndCostsTheOwnerNothing) {
    kr_test::log_file log;
    const own_addresses here({"10.20.0.251"});
    const struct {
        const char* shape;
        int addresses;
        std::function<client_address(int)> address;
        client_address signed_in;  // an owner's client among them
    } shapes[] = {
        {"20 000 IPv4 addresses through a proxy", 20000,
         [](int i) { return client_address::of_ipv4(pt::ipaddress(10, 20, i / 250, 1 + i % 250), true); },
         proxied("10.20.0.252")},
        {"20 000 IPv4 addresses of the home network", 20000,
         [](int i) { return client_address::of_ipv4(pt::ipaddress(10, 20, i / 250, 1 + i % 250)); },
         peer("10.20.0.252")},
        {"5 000 IPv6 /48s", 5000,
         [](int i) {
             char text[64];
             std::snprintf(text, sizeof text, "2001:db8:%x::1", i);
             return proxied(text);
         },
         // In a /64 of its own in the /48 of one of the guessing addresses.
         proxied("2001:db8:7:1::5")},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        const guessing_limit::settings settings;
        guessing_limit limit(settings);
        std::vector<client_address> addresses;
        for (int i = 0; i < shape.addresses; ++i) addresses.push_back(shape.address(i));
        const std::vector<client_address> owners = {peer("127.0.0.1"), peer("10.20.0.251"), shape.signed_in};
        pt::datetime now = start;
        limit.note_right(shape.signed_in, now);  // signed in the day before
        now += 24 * 3600 * second;
        const client_address new_device = proxied("198.51.100.77");

        int checked = 0;
        uint64_t guess = 0;
        const int minutes = 5;
        for (int64_t ms = 0; ms < minutes * 60 * second; ++ms, ++now) {
            const client_address& a = addresses[ms % shape.addresses];
            if (limit.held_for(a, now) == 0) {
                ++checked;
                limit.note_wrong(a, ++guess, now);
            }
            if (ms % 997 == 0) {
                for (const client_address& o : owners) {
                    ASSERT_EQ(limit.held_for(o, now), 0) << o.text << " at " << ms << " ms";
                    limit.note_right(o, now);
                }
                const guessing_limit::hold waiting = limit.hold_of(new_device, now);
                if (waiting.ms > 0) {
                    EXPECT_TRUE(waiting.shared);
                    EXPECT_LE(waiting.ms, 2 * second);
                }
            }
        }
        // Each address its own ten a minute would be millions.
        EXPECT_LE(checked, settings.shared_burst + settings.shared_per_minute * minutes + 1);
        EXPECT_GE(checked, settings.shared_per_minute * minutes);
        EXPECT_LE(limit.size(), settings.max_addresses);
        // The owner's clients mistype as before: their own ten hold them.
        for (const client_address& o : {owners[0], shape.signed_in}) {
            for (uint64_t i = 0; i < 10; ++i) limit.note_wrong(o, 50 + i, now);
            EXPECT_EQ(limit.held_for(o, now), 1 * second) << o.text;
        }
        now += 1 * second;
        // The guessing stops: a minute on, new devices and the guessers'
        // addresses are served again.
        now += 60 * second;
        EXPECT_EQ(limit.held_for(new_device, now), 0);
        EXPECT_EQ(limit.held_for(addresses[0], now), 0);
        EXPECT_EQ(limit.held_for(addresses[shape.addresses - 1], now), 0);
    }
    // One line for the spent rate of each shape, none per address.
    EXPECT_EQ(log.count("at once from addresses that have not signed in here"), 3) << log.text();
}

// Only its own wrong passwords hold a client of the owner: this computer's
// own browser (any address of it, no proxy naming a client) and an
// address that signed in before (an IPv6 one by its /64, as everywhere). A
// client that a proxy names by an address of this computer is not this
// computer, and another /64 has not signed in.
TEST(GuessingLimit, TheOwnersClientsAreHeldOnlyByTheirOwnWrongPasswords) {
    kr_test::log_file log;
    const own_addresses here({"10.99.0.1"});
    guessing_limit limit;
    pt::datetime now = start;
    limit.note_right(owner, now);
    limit.note_right(proxied("2001:db8:1:2::5"), now);
    // Strangers spend the rate that they share.
    for (int i = 0; i < 40; ++i) limit.note_wrong(pt::ipaddress(203, 0, 113, 100 + i), 1, now);
    const struct {
        client_address client;
        bool held_by_strangers;
    } clients[] = {
        {peer("127.0.0.1"), false},          {peer("127.0.0.2"), false},
        {peer("10.99.0.1"), false},          {client_address::of_ipv4(owner), false},
        {proxied("2001:db8:1:2::5"), false}, {proxied("2001:db8:1:2::6"), false},
        {proxied("127.0.0.1"), true},        {proxied("10.99.0.1"), true},
        {proxied("2001:db8:1:3::5"), true},  {peer("10.99.0.4"), true},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.client.text + (c.client.proxied ? " (proxied)" : ""));
        const guessing_limit::hold h = limit.hold_of(c.client, now);
        EXPECT_EQ(h.ms > 0, c.held_by_strangers);
        EXPECT_EQ(h.shared, c.held_by_strangers);
    }
    // Each client of the owner sends its own ten: held itself, alone.
    uint64_t guess = 1000;
    for (const auto& c : clients) {
        if (c.held_by_strangers) continue;
        SCOPED_TRACE(c.client.text);
        now += 2 * second;  // the last one's hold is over
        for (const auto& other : clients) {
            if (other.held_by_strangers) continue;
            EXPECT_EQ(limit.held_for(other.client, now), 0) << other.client.text;
        }
        if (c.client.text == "127.0.0.2" || c.client.text == "10.99.0.1" || c.client.text == "2001:db8:1:2::6") {
            // One computer, one /64: they share its record (held just now).
            continue;
        }
        for (int i = 0; i < 10; ++i) limit.note_wrong(c.client, ++guess, now);
        const guessing_limit::hold h = limit.hold_of(c.client, now);
        EXPECT_EQ(h.ms, 1 * second);
        EXPECT_FALSE(h.shared);
        if (c.client.text == "127.0.0.1") {
            EXPECT_EQ(limit.held_for(peer("10.99.0.1"), now), 1 * second);
        }
    }
    EXPECT_EQ(log.count("Wrong passwords: 10 from this computer within 60 s"), 1) << log.text();
    EXPECT_EQ(log.count("Wrong passwords: 10 from 10.99.0.3 within 60 s"), 1) << log.text();
    EXPECT_EQ(log.count("Wrong passwords: 10 from 2001:db8:1:2::/64 within 60 s"), 1) << log.text();
}

// The table of signed-in addresses is bounded: the least recently used
// makes room unless it is in use, and one unused for thirty days is
// forgotten.
TEST(GuessingLimit, SignedInAddressesAreBoundedAndExpire) {
    guessing_limit::settings settings;
    settings.signed_in_capacity = 4;
    guessing_limit limit(settings);
    pt::datetime now = start;
    const auto device = [](int i) { return client_address::of_ipv4(pt::ipaddress(192, 168, 1, 10 + i)); };
    for (int i = 0; i < 4; ++i) limit.note_right(device(i), now + i);
    const auto spend_the_shared_rate = [&] {
        for (int i = 0; i < 40; ++i) limit.note_wrong(pt::ipaddress(203, 0, 113, 1 + i), 1, now);
    };
    // All four in use: a fifth is not let in, and pushes none out.
    now += 10;
    limit.note_right(device(4), now);
    EXPECT_EQ(limit.signed_in(), 4u);
    spend_the_shared_rate();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limit.held_for(device(i), now) > 0, i == 4) << i;
    // A quarter of an hour on, the least recently used, device 1, makes room.
    now += 15 * 60 * second;
    limit.note_right(device(0), now);  // used again
    limit.note_right(device(4), now);
    EXPECT_EQ(limit.signed_in(), 4u);
    spend_the_shared_rate();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limit.held_for(device(i), now) > 0, i == 1) << i;

    // Device 0 signs in every week; the others are not seen for thirty days.
    for (int week = 1; week <= 5; ++week) limit.note_right(device(0), now + week * 7 * pt::msecs_per_day);
    now += 31LL * pt::msecs_per_day;
    spend_the_shared_rate();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(limit.held_for(device(i), now) > 0, i != 0) << i;
    EXPECT_EQ(limit.signed_in(), 1u);
}

// A table full of signed-in addresses: a guesser gets a record of its own
// (and its own hold) only once their sign-ins expire, whether or not
// anyone asked about them since.
TEST(GuessingLimit, SignInsThatExpireMakeRoom) {
    guessing_limit::settings settings;
    settings.max_addresses = 4;
    guessing_limit limit(settings);
    pt::datetime now = start;
    for (int i = 0; i < 4; ++i) limit.note_right(pt::ipaddress(192, 168, 1, 10 + i), now);
    now = ten_guesses(limit, guesser, now);
    EXPECT_EQ(limit.held_for(guesser, now), 0);  // no record of its own
    now += 31LL * pt::msecs_per_day;
    now = ten_guesses(limit, guesser, now);
    EXPECT_EQ(limit.held_for(guesser, now), 1 * second);
    EXPECT_EQ(limit.signed_in(), 0u);
}

// The table of addresses full of records that still count, and then one
// guesser on the owner's own network: the owner who signed in before and
// this computer are served throughout; the guesser, without a record of
// its own, gets the shared rate; once the records no longer count, it has
// its own ten again.
TEST(GuessingLimit, AFilledTableAndOneGuesserOnTheOwnersNetworkDoNotHoldTheOwner) {
    const own_addresses here({"192.168.1.2"});
    guessing_limit::settings settings;
    settings.max_addresses = 8;
    guessing_limit limit(settings);
    pt::datetime now = start;
    const pt::ipaddress signed_in(192, 168, 1, 10);
    const pt::ipaddress lan_guesser(192, 168, 1, 66);
    limit.note_right(signed_in, now);
    uint64_t guess = 0;
    for (int host = 0; host < 8; ++host) now = ten_guesses(limit, pt::ipaddress(100, 64, 0, 1 + host), now);
    ASSERT_EQ(limit.size(), 8u);
    now += 2 * second;  // their holds are over, their wrong passwords still count

    int checked = 0;
    for (int step = 0; step < 30 * 10; ++step, now += 100) {  // thirty seconds
        if (limit.held_for(lan_guesser, now) == 0) {
            ++checked;
            limit.note_wrong(lan_guesser, ++guess, now);
        }
        ASSERT_EQ(limit.held_for(signed_in, now), 0) << step;
        ASSERT_EQ(limit.held_for(peer("192.168.1.2"), now), 0) << step;
        ASSERT_EQ(limit.held_for(peer("127.0.0.1"), now), 0) << step;
    }
    EXPECT_LE(limit.size(), 8u);
    EXPECT_LE(checked, settings.shared_burst + settings.shared_per_minute / 2);

    // The records count for nothing once their episodes are over: a
    // quarter of an hour without a wrong password.
    now += 15 * 60 * second;
    for (int i = 0; i < 9; ++i) limit.note_wrong(lan_guesser, ++guess, now);
    EXPECT_EQ(limit.held_for(lan_guesser, now), 0);
    EXPECT_TRUE(limit.note_wrong(lan_guesser, ++guess, now));
    const guessing_limit::hold h = limit.hold_of(client_address::of_ipv4(lan_guesser), now);
    EXPECT_EQ(h.ms, 1 * second);
    EXPECT_FALSE(h.shared);
    EXPECT_EQ(limit.held_for(signed_in, now), 0);
    EXPECT_EQ(limit.size(), 8u);
}

// Sign-ins to both areas from ever more addresses (IPv4 and IPv6 /64s,
// each with a wrong password that keeps its record counting) push the
// others out of the signed-in sets and fill the table: the table and the
// sets stay within their bounds, a held address stays held and its episode
// goes on, and an address that finds no room signs in to nothing, the
// shared rate alone limiting it. A right password let through just before
// a hold started leaves the hold as it is.
TEST(GuessingLimit, SignInsFromEverMoreAddressesForgetNothingThatCounts) {
    using area = guessing_limit::area;
    guessing_limit::settings settings;
    settings.max_addresses = 32;
    settings.signed_in_capacity = 4;
    settings.signed_in_in_use = std::chrono::milliseconds(0);  // each sign-in pushes one out
    guessing_limit limit(settings);
    const client_address guesser6 = proxied("2001:db8:9:9::1");
    pt::datetime now = start;
    limit.note_right(guesser6, area::library, now);
    for (uint64_t i = 0; i < 10; ++i) limit.note_wrong(guesser6, area::administration, 100 + i, now);
    now += second;
    limit.note_wrong(guesser6, area::administration, 200, now);
    ASSERT_EQ(limit.held_for(guesser6, now, area::administration), 2 * second);
    limit.note_right(guesser6, area::administration, now);
    EXPECT_EQ(limit.held_for(guesser6, now, area::library), 2 * second);

    const auto sign_ins = [&](int first) {
        for (int i = first; i < first + 5000; ++i) {
            char text[64];
            std::snprintf(text, sizeof text, "2001:db8:a:%x::1", i);
            const client_address other =
                i % 2 != 0 ? client_address::of_ipv4(pt::ipaddress(10, 30 + i / 65536, i / 256 % 256, i % 256), true)
                           : proxied(text);
            limit.note_right(other, area::library, now);
            limit.note_right(other, area::administration, now);
            limit.note_wrong(other, area::library, 1, now);
            ASSERT_LE(limit.size(), 32u);
            ASSERT_LE(limit.signed_in(area::library), 4u);
            ASSERT_LE(limit.signed_in(area::administration), 4u);
        }
        EXPECT_EQ(limit.size(), 32u);
    };
    sign_ins(0);
    // Held as before, any address of its /64.
    EXPECT_EQ(limit.held_for(proxied("2001:db8:9:9::2"), now, area::library), 2 * second);
    const client_address newcomer = proxied("198.51.100.20");
    limit.note_right(newcomer, area::library, now);
    EXPECT_TRUE(limit.hold_of(newcomer, area::library, now).shared);
    // Its hold and the window over, its episode goes on.
    now += 2 * 60 * second;
    sign_ins(5000);
    limit.note_wrong(guesser6, area::administration, 201, now);
    EXPECT_EQ(limit.held_for(guesser6, now, area::administration), 4 * second);

    // A quarter of an hour later the records count for nothing: the
    // newcomer signs in, to the library only, and the guesser starts
    // afresh.
    now += 15 * 60 * second;
    limit.note_right(newcomer, area::library, now);
    for (uint64_t i = 0; i < 9; ++i) EXPECT_FALSE(limit.note_wrong(guesser6, area::administration, 300 + i, now));
    EXPECT_TRUE(limit.note_wrong(guesser6, area::administration, 309, now));
    EXPECT_EQ(limit.held_for(guesser6, now, area::library), 1 * second);
    for (int i = 0; i < 40; ++i) limit.note_wrong(pt::ipaddress(203, 0, 113, 1 + i), 1, now);
    EXPECT_EQ(limit.held_for(newcomer, now, area::library), 0);
    EXPECT_TRUE(limit.hold_of(newcomer, area::administration, now).shared);
}

// A guesser who shares its /64 with a phone whose page signs in with every
// request gains little from the sign-ins: a right password starts the
// count afresh at most once a minute, and the holds grow on. Half an hour
// of a guess and a sign-in every 100 ms: each sign-in starting the count
// afresh would give 18 000 guesses, ten a minute 300.
TEST(GuessingLimit, SignInsOfAClientSharingItsAddressGiveAGuesserLittle) {
    using area = guessing_limit::area;
    guessing_limit limit;
    const client_address phone = proxied("2001:db8:5:6::1");
    const client_address guest = proxied("2001:db8:5:6::99");
    pt::datetime now = start;
    int checked = 0;
    uint64_t guess = 0;
    for (int step = 0; step < 30 * 60 * 10; ++step, now += 100) {
        if (limit.held_for(phone, now, area::administration) == 0) limit.note_right(phone, area::administration, now);
        if (limit.held_for(guest, now, area::administration) == 0) {
            ++checked;
            limit.note_wrong(guest, area::administration, ++guess, now);
        }
    }
    EXPECT_LE(checked, 120);
}
