#pragma once
// guessing_limit: how fast passwords may be tried. The web server's access
// rules (web/web_access.h) ask it before they look at a request's
// credentials, tell it of every wrong password and of every right one,
// each for its area: the library's password or the administrator's.
//
// A client is counted by its address: an IPv4 address whole, an IPv6 one by
// its /64 (one home or one host gets a /64, and picks addresses in it at
// will), here as everywhere. Its record keeps the wrong passwords of each
// area apart. It may send `attempts` wrong passwords, of either area or
// both, within any `window` (a sliding one: the record keeps the times of
// the last `max_attempts` of each area); the one that reaches the number
// starts an episode of its area: the address is held off for
// `first_delay`, and each wrong password of that area it sends after a
// hold has ended holds it off again for twice as long as the longest hold
// so far, up to `max_delay`. While held (by either area's wrong passwords),
// its password requests of both areas are not checked at all (the caller
// answers 429 with the time left): a password guessed right meanwhile is
// not confirmed either. An area's record starts afresh when the address
// sends no wrong password of it for `forget_after` (its episode is over).
//
// The area's right password (checked, so not while held) starts that
// area's count afresh and ends its episode's doubling, at most once a
// `window`: a typo after it is a typo, not the next step of a hold. The
// other area's record stays as it is. The hold's length stays remembered:
// the next `attempts` wrong passwords within a window hold the address on
// at twice the last hold. So a guesser who shares the address (a /64, a
// NAT) with a client that signs in with every request gets `attempts` more
// for each hold, not one for each sign-in.
//
// The owner's clients are held only by their own wrong passwords, as
// above, never by what other addresses send:
//   - this computer's own browser: a peer on loopback or on an address of
//     this computer that no proxy header names a client for (one record
//     for all of them: they are one computer), in both areas;
//   - an address that signed in before, in the area it signed in to: one
//     whose request carried that area's right password. Each area keeps
//     the last `signed_in_capacity` such addresses and forgets one that has
//     not signed in to it for `signed_in_expiry`. The least recently signed
//     in makes room for a newcomer, unless it signed in within
//     `signed_in_in_use`: then the set is full of clients in use and the
//     newcomer is not let in until there is room (it meets the shared rate
//     meanwhile), so that sign-ins from many addresses push out no client
//     of the owner's in use. Leaving the set only ends the exemption: the
//     address's record of wrong passwords stays as it is.
//
// Every other address, and a signed-in one for the area it has not signed
// in to, shares, besides its own record, one rate of checked wrong
// passwords with all other such addresses: `shared_per_minute` a minute,
// `shared_burst` at once after a quiet spell (a token bucket). While it is
// spent, their password requests of that area are not checked (429 with
// the time until the next one may be): however many addresses a guesser
// cycles through, and whatever password of the other area it has, it gets
// that many checked, and the owner's clients above are not affected. A
// device of the owner that has never signed in meets that rate too while
// many unknown addresses guess at once, until they stop.
//
// Not counted: the same wrong credentials of an area as its last wrong
// ones (a browser sends what it keeps with every request; repeating a
// wrong guess tells a guesser nothing), and what the caller knows to be a
// right password of another area (it calls note_right for that area, not
// note_wrong).
//
// One warning per episode, when it starts ("Wrong passwords: 10 from
// 203.0.113.7 within 60 s; ..."), and one when the shared rate is first
// spent after a quiet spell; nothing per attempt.
//
// Memory is bounded: at most `max_addresses` records, each a few hundred
// bytes, signed-in addresses among them. A record makes room for a new one
// only when it no longer counts for anything: signed in to no area, held
// in none, no wrong password within the window and no episode still
// remembered. So a held address stays held, and an episode doubles on,
// whatever others do, sign-ins from many addresses included. An address
// without a record (the table full of records that still count) is limited
// by the shared rate alone, in both areas, and cannot sign in until there
// is room.
//
// Time is what the caller passes (the web server's clock, injectable in
// tests); a clock set back never holds an address longer than its delay.
// Any thread; every call is short and never waits for anything but the
// table's lock.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/client_address.h"
#include "runtime/datetime.h"
#include "runtime/ipaddress.h"

class guessing_limit {
public:
    // The most `attempts` a record keeps times for.
    static constexpr int max_attempts = 16;

    // Whose password a request tries.
    enum class area : uint8_t { library, administration };

    struct settings {
        int attempts = 10;  // 1 to max_attempts
        std::chrono::milliseconds window{std::chrono::minutes(1)};
        std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
        std::chrono::milliseconds max_delay{std::chrono::minutes(5)};
        std::chrono::milliseconds forget_after{std::chrono::minutes(15)};
        std::size_t max_addresses = 4096;
        // The wrong passwords of all addresses that are neither this
        // computer nor signed in before to the area, together.
        int shared_per_minute = 30;
        int shared_burst = 30;
        // Of each area.
        std::size_t signed_in_capacity = 256;
        // A sign-in this recent is not pushed out by a newer one.
        std::chrono::milliseconds signed_in_in_use{std::chrono::minutes(15)};
        std::chrono::milliseconds signed_in_expiry{std::chrono::hours(24 * 30)};
    };

    // Why a client must wait: its own wrong passwords, or the shared rate.
    struct hold {
        int64_t ms = 0;  // 0: it may try now
        bool shared = false;
    };

    guessing_limit() : guessing_limit(settings()) {}
    explicit guessing_limit(const settings& limits);

    // Whether the client may try a password of the area now.
    hold hold_of(const client_address& client, area a, pt::datetime now);
    // A wrong password of the area from the client; `credentials` is a
    // digest of what it sent. True when this one started an episode.
    bool note_wrong(const client_address& client, area a, uint64_t credentials, pt::datetime now);
    // A right password of the area from the client: it has signed in to
    // the area.
    void note_right(const client_address& client, area a, pt::datetime now);

    // Shorthands of the above, the library's password unless named.
    int64_t held_for(const client_address& client, pt::datetime now, area a = area::library) {
        return hold_of(client, a, now).ms;
    }
    int64_t held_for(pt::ipaddress address, pt::datetime now, area a = area::library) {
        return held_for(client_address::of_ipv4(address), now, a);
    }
    hold hold_of(const client_address& client, pt::datetime now) { return hold_of(client, area::library, now); }
    bool note_wrong(const client_address& client, uint64_t credentials, pt::datetime now) {
        return note_wrong(client, area::library, credentials, now);
    }
    bool note_wrong(pt::ipaddress address, uint64_t credentials, pt::datetime now, area a = area::library) {
        return note_wrong(client_address::of_ipv4(address), a, credentials, now);
    }
    void note_right(const client_address& client, pt::datetime now) { note_right(client, area::library, now); }
    void note_right(pt::ipaddress address, pt::datetime now, area a = area::library) {
        note_right(client_address::of_ipv4(address), a, now);
    }

    // The records of addresses, and the addresses signed in to the area.
    std::size_t size() const;
    std::size_t signed_in(area a = area::library) const;

private:
    static constexpr int areas = 2;
    // In this order: the index of a kind's form (guessing_limit.cpp).
    enum class key_kind : uint8_t { ipv4, ipv6_64, this_computer };
    struct key {
        uint64_t value = 0;  // the address or prefix bytes, big-endian
        key_kind kind = key_kind::this_computer;
        bool operator==(const key& other) const { return value == other.value && kind == other.kind; }
    };
    struct key_hash {
        std::size_t operator()(const key& k) const {
            return std::hash<uint64_t>()(k.value * 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(k.kind));
        }
    };
    // The wrong passwords of one area.
    struct wrong_passwords {
        // The times of the last wrong passwords, the latest at
        // times[(next + max - 1) % max]; `counted` of them are known.
        std::array<pt::datetime, max_attempts> times{};
        uint8_t next = 0;
        uint8_t counted = 0;
        pt::datetime last_wrong = 0;
        pt::datetime held_until = 0;
        int64_t delay = 0;  // the last hold's length (ms); 0: no episode
        // Each wrong password holds it twice as long as the last: from the
        // one that started a hold until a right password.
        bool doubling = false;
        uint64_t last_credentials = 0;
        pt::datetime fresh_at = 0;  // when a right password last started it afresh
    };
    struct record {
        key id;
        std::array<wrong_passwords, areas> wrong;
        // Signed in to the area: its place in the area's set, and when it
        // last sent the area's right password.
        std::array<bool, areas> signed_in{};
        std::array<std::list<key>::iterator, areas> in_set{};
        std::array<pt::datetime, areas> last_right{};
    };

    // The client's key: its address, an IPv6 one by its /64.
    static key key_of(const client_address& client);
    static std::string key_text(const key& k);
    // A peer on an address of this computer that no proxy names a client
    // for.
    static bool is_this_computer(const client_address& client);
    static std::size_t index(area a) { return static_cast<std::size_t>(a); }

    // The record of the key, null when there is none (or it counted for
    // nothing any more, then dropped). Sign-ins that expired end there.
    record* find(const key& k, pt::datetime now);
    // A new record for the key, when the table has room or can make it.
    record* add(const key& k, pt::datetime now);
    // Whether the area's wrong passwords are forgotten: the episode over.
    bool forgotten(const wrong_passwords& w, pt::datetime now) const;
    // Whether the record may make room: it counts for nothing.
    bool idle(const record& r, pt::datetime now) const;
    int64_t hold_left(wrong_passwords& w, pt::datetime now) const;
    // The longer hold of the record's areas.
    int64_t hold_left(record& r, pt::datetime now) const;
    // Whether the record's sign-in to the area has expired.
    bool expired(const record& r, std::size_t a, pt::datetime now) const;
    void sign_out(record& r, std::size_t a);
    // Counts a wrong password of the area in the record (this computer's or
    // one of the table's). False for the same wrong credentials again.
    bool count(record& r, std::size_t a, uint64_t credentials, pt::datetime now, bool& started);
    // The shared rate: refills the bucket; the ms until one more may be
    // checked (0: now).
    int64_t shared_wait(pt::datetime now);

    const settings limits_;
    mutable std::mutex lock_;
    std::list<record> records_;  // the most recently active first
    std::unordered_map<key, std::list<record>::iterator, key_hash> index_;
    // Of each area, the keys signed in to it, the most recently first.
    std::array<std::list<key>, areas> signed_in_;
    record this_computer_;
    double tokens_;
    pt::datetime refilled_ = 0;
    bool spent_warned_ = false;
};
