#pragma once
// guessing_limit: how fast one client may try passwords. The web server's
// access rules (web/web_access.h) ask it before they look at a request's
// credentials, and tell it of every wrong password.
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
// meanwhile is not confirmed either. Held is only that address: every
// other one is served as before. An address that sends no wrong password
// for `forget_after` starts afresh (its episode is over).
//
// Not counted: the same wrong credentials as the record's last wrong ones
// (a browser sends what it keeps with every request; repeating a wrong
// guess tells a guesser nothing), and what the caller knows to be a right
// password of another area (it does not call note_wrong for it).
//
// One warning per episode, when it starts ("Wrong passwords: 10 from
// 203.0.113.7 within 60 s; ..."); nothing per attempt.
//
// Memory is bounded: at most `max_addresses` records of addresses and
// `max_networks` of networks, each a few hundred bytes. A record makes
// room for a new one only when it no longer counts for anything: not held
// and no wrong password within the window (the least recently active are
// looked at). A held address stays held until its hold ends, whatever
// others do. While the table of addresses is full (many addresses guessing
// at once), each wrong password also counts for its network, its /24
// (IPv4) or /48 (IPv6), and a new address that no record can make room for
// is counted there alone; when the table of networks is full too, in one
// record for all the rest. A held network holds every address of it; the
// record of all the rest holds only the addresses it would count, while
// both tables are full. So a guesser that cycles through thousands of
// addresses soon finds them held, while an owner on another network is
// served.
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
        std::size_t max_networks = 1024;
    };

    guessing_limit() : guessing_limit(settings()) {}
    explicit guessing_limit(const settings& limits);

    // The milliseconds until the client may try a password again; 0 when
    // it may now.
    int64_t held_for(const client_address& client, pt::datetime now);
    int64_t held_for(pt::ipaddress address, pt::datetime now) {
        return held_for(client_address::of_ipv4(address), now);
    }
    // A wrong password from the client; `credentials` is a digest of what
    // it sent. True when this one started an episode.
    bool note_wrong(const client_address& client, uint64_t credentials, pt::datetime now);
    bool note_wrong(pt::ipaddress address, uint64_t credentials, pt::datetime now) {
        return note_wrong(client_address::of_ipv4(address), credentials, now);
    }
    // The records of addresses, and of networks (the record of all the
    // rest not included).
    std::size_t size() const;
    std::size_t networks() const;

private:
    // In this order: the index of a kind's form (guessing_limit.cpp).
    enum class key_kind : uint8_t { ipv4, ipv6_64, ipv4_24, ipv6_48, rest };
    struct key {
        uint64_t value = 0;  // the address or prefix bytes, big-endian
        key_kind kind = key_kind::rest;
        bool operator==(const key& other) const { return value == other.value && kind == other.kind; }
    };
    struct key_hash {
        std::size_t operator()(const key& k) const {
            return std::hash<uint64_t>()(k.value * 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(k.kind));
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
    };
    struct table {
        std::size_t capacity = 0;
        std::list<record> records;  // the latest wrong password first
        std::unordered_map<key, std::list<record>::iterator, key_hash> index;
    };

    // The client's own key (its address, an IPv6 one by its /64), or its
    // network's (its /24, or /48).
    static key key_of(const client_address& client, bool network);
    static std::string key_text(const key& k);

    // The record of the key, null when there is none or it was forgotten
    // (then dropped).
    record* find(table& t, const key& k, pt::datetime now);
    // A new record for the key, when the table has room or can make it.
    record* add(table& t, const key& k, pt::datetime now);
    bool forgotten(const record& r, pt::datetime now) const;
    int64_t hold_left(record& r, pt::datetime now) const;
    // Counts a wrong password in the record of the table (null: rest_).
    bool count(table* t, record& r, uint64_t credentials, pt::datetime now);
    bool tables_full(pt::datetime now);

    const settings limits_;
    mutable std::mutex lock_;
    table addresses_;
    table networks_;
    record rest_;
};
