#pragma once
// guessing_limit: how fast passwords may be tried. The web server's access
// rules (web/web_access.h) ask it before they look at a request's
// credentials, tell it of every wrong password and of every right one.
//
// A client is counted by its address: an IPv4 address whole, an IPv6 one by
// its /64 (one home or one host gets a /64, and picks addresses in it at
// will). It may send `attempts` wrong passwords within any `window` (a
// sliding one: the record keeps the times of its last `attempts` wrong
// passwords); the one that reaches the number starts an episode: the
// address is held off for `first_delay`, and each wrong password it sends
// after a hold has ended holds it off again for twice as long as before, up
// to `max_delay`. While held, its password requests are not checked at all
// (the caller answers 429 with the time left): a password guessed right
// meanwhile is not confirmed either. An address that sends no wrong
// password for `forget_after` starts afresh (its episode is over).
//
// The owner's clients are held only by their own wrong passwords, as
// above, never by what other addresses send:
//   - this computer's own browser: a peer on loopback or on an address of
//     this computer that no proxy header names a client for (one record
//     for all of them: they are one computer);
//   - an address that signed in before: one whose request carried a right
//     password (of either area). Kept by the exact address (IPv6 too, not
//     its /64) in a table of `signed_in_capacity` addresses, the least
//     recently used making room; an entry not used (no right password from
//     it) for `signed_in_expiry` is forgotten. The address's record of
//     wrong passwords goes with it.
//
// Every other address shares, besides its own record, one rate of checked
// wrong passwords with all other such addresses: `shared_per_minute` a
// minute, `shared_burst` at once after a quiet spell (a token bucket).
// While it is spent, their password requests are not checked (429 with the
// time until the next one may be): however many addresses a guesser cycles
// through, it gets that many checked, and the owner's clients above are
// not affected. A device of the owner that has never signed in meets that
// rate too while many unknown addresses guess at once, until they stop.
//
// Not counted: the same wrong credentials as the record's last wrong ones
// (a browser sends what it keeps with every request; repeating a wrong
// guess tells a guesser nothing), and what the caller knows to be a right
// password of another area (it calls note_right, not note_wrong).
//
// One warning per episode, when it starts ("Wrong passwords: 10 from
// 203.0.113.7 within 60 s; ..."), and one when the shared rate is first
// spent after a quiet spell; nothing per attempt.
//
// Memory is bounded: at most `max_addresses` records of addresses and
// `signed_in_capacity` of signed-in addresses, each a few hundred bytes. A
// record of an address makes room for a new one only when it no longer
// counts for anything: not held and no wrong password within the window. A
// held address stays held until its hold ends, whatever others do. An
// address without a record (the table full of records that still count) is
// limited by the shared rate alone.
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

    struct settings {
        int attempts = 10;  // 1 to max_attempts
        std::chrono::milliseconds window{std::chrono::minutes(1)};
        std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
        std::chrono::milliseconds max_delay{std::chrono::minutes(5)};
        std::chrono::milliseconds forget_after{std::chrono::minutes(15)};
        std::size_t max_addresses = 4096;
        // The wrong passwords of all addresses that are neither this
        // computer nor signed in before, together.
        int shared_per_minute = 30;
        int shared_burst = 30;
        std::size_t signed_in_capacity = 256;
        std::chrono::milliseconds signed_in_expiry{std::chrono::hours(24 * 30)};
    };

    // Why a client must wait: its own wrong passwords, or the shared rate.
    struct hold {
        int64_t ms = 0;  // 0: it may try now
        bool shared = false;
    };

    guessing_limit() : guessing_limit(settings()) {}
    explicit guessing_limit(const settings& limits);

    // Whether the client may try a password now.
    hold hold_of(const client_address& client, pt::datetime now);
    // The milliseconds until the client may try a password again; 0 when
    // it may now.
    int64_t held_for(const client_address& client, pt::datetime now) { return hold_of(client, now).ms; }
    int64_t held_for(pt::ipaddress address, pt::datetime now) {
        return held_for(client_address::of_ipv4(address), now);
    }
    // A wrong password from the client; `credentials` is a digest of what
    // it sent. True when this one started an episode.
    bool note_wrong(const client_address& client, uint64_t credentials, pt::datetime now);
    bool note_wrong(pt::ipaddress address, uint64_t credentials, pt::datetime now) {
        return note_wrong(client_address::of_ipv4(address), credentials, now);
    }
    // A right password from the client: it has signed in.
    void note_right(const client_address& client, pt::datetime now);
    void note_right(pt::ipaddress address, pt::datetime now) { note_right(client_address::of_ipv4(address), now); }
    // The records of addresses, and the addresses that signed in.
    std::size_t size() const;
    std::size_t signed_in() const;

private:
    // In this order: the index of a kind's form (guessing_limit.cpp).
    enum class key_kind : uint8_t { ipv4, ipv6_64, ipv6, this_computer };
    struct key {
        uint64_t value = 0;  // the address or prefix bytes, big-endian
        uint64_t low = 0;    // the last 8 bytes of a whole IPv6 address
        key_kind kind = key_kind::this_computer;
        bool operator==(const key& other) const {
            return value == other.value && low == other.low && kind == other.kind;
        }
    };
    struct key_hash {
        std::size_t operator()(const key& k) const {
            return std::hash<uint64_t>()((k.value * 0x9e3779b97f4a7c15ull ^ k.low) * 0x9e3779b97f4a7c15ull +
                                         static_cast<uint64_t>(k.kind));
        }
    };
    struct record {
        key id;
        // The gaps (ms, at most the window) between the last wrong
        // passwords, the latest at gaps[(next + max - 1) % max]; `counted`
        // wrong passwords are known (at most `attempts`).
        std::array<uint32_t, max_attempts - 1> gaps{};
        uint8_t next = 0;
        uint8_t counted = 0;
        pt::datetime last_wrong = 0;
        pt::datetime held_until = 0;
        int64_t delay = 0;  // the last hold's length (ms); 0: no episode
        uint64_t last_credentials = 0;
        pt::datetime last_right = 0;  // signed-in table: its last use
    };
    struct table {
        std::size_t capacity = 0;
        std::list<record> records;  // the most recently active first
        std::unordered_map<key, std::list<record>::iterator, key_hash> index;
    };

    // The client's key in the table of addresses (its address, an IPv6 one
    // by its /64), and in that of signed-in addresses (the whole address).
    static key key_of(const client_address& client);
    static key exact_key_of(const client_address& client);
    static std::string key_text(const key& k);
    // A peer on an address of this computer that no proxy names a client
    // for.
    static bool is_this_computer(const client_address& client);

    // The record of the key, null when there is none or it was forgotten
    // (then dropped).
    record* find(table& t, const key& k, pt::datetime now);
    // The signed-in record of the key, null when there is none or it
    // expired (then dropped).
    record* find_signed_in(const key& k, pt::datetime now);
    // A new record for the key, when the table has room or can make it.
    record* add(table& t, const key& k, pt::datetime now);
    bool forgotten(const record& r, pt::datetime now) const;
    int64_t hold_left(record& r, pt::datetime now) const;
    // Counts a wrong password in the record of the table (null: a record
    // of no table). False for the same wrong credentials again.
    bool count(table* t, record& r, uint64_t credentials, pt::datetime now, bool& started);
    // The shared rate: refills the bucket; the ms until one more may be
    // checked (0: now).
    int64_t shared_wait(pt::datetime now);

    const settings limits_;
    mutable std::mutex lock_;
    table addresses_;
    table signed_in_;
    record this_computer_;
    double tokens_;
    pt::datetime refilled_ = 0;
    bool spent_warned_ = false;
};
