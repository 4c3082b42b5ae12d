#pragma once
// guessing_limit: how fast one client address may try passwords. The web
// server's access rules (web/web_access.h) ask it before they look at a
// request's credentials, and tell it of every wrong password.
//
// An address may send `attempts` wrong passwords within `window`; the one
// that reaches the number starts an episode: the address is held off for
// `first_delay`, and each wrong password it sends after a hold has ended
// holds it off again for twice as long as before, up to `max_delay`. While
// held, its password requests are not checked at all (the caller answers
// 429 with the time left): a password guessed right meanwhile is not
// confirmed either. Held is only that address: every other one is served
// as before. An address that sends no wrong password for `forget_after`
// starts afresh (its episode is over).
//
// Not counted: the same wrong credentials as the address's last wrong ones
// (a browser sends what it keeps with every request; repeating a wrong
// guess tells a guesser nothing), and what the caller knows to be a right
// password of another area (it does not call note_wrong for it).
//
// One warning per episode, when it starts ("Wrong passwords: 10 from
// 203.0.113.7 within 60 s; ..."); nothing per attempt.
//
// The table of addresses holds at most `max_addresses` records: a new
// address beyond that takes the place of the one whose last wrong password
// is the oldest, so many guessing addresses cost a bounded amount of
// memory (each one still has its own `attempts` before it is held).
//
// Time is what the caller passes (the web server's clock, injectable in
// tests); a clock set back never holds an address longer than its delay.
// Any thread; every call is short and never waits for anything but the
// table's lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "runtime/datetime.h"
#include "runtime/ipaddress.h"

class guessing_limit {
public:
    struct settings {
        int attempts = 10;
        std::chrono::milliseconds window{std::chrono::minutes(1)};
        std::chrono::milliseconds first_delay{std::chrono::seconds(1)};
        std::chrono::milliseconds max_delay{std::chrono::minutes(5)};
        std::chrono::milliseconds forget_after{std::chrono::minutes(15)};
        std::size_t max_addresses = 4096;
    };

    guessing_limit() : guessing_limit(settings()) {}
    explicit guessing_limit(const settings& limits);

    // The milliseconds until the address may try a password again; 0 when
    // it may now.
    int64_t held_for(pt::ipaddress address, pt::datetime now);
    // A wrong password from the address; `credentials` is a digest of what
    // it sent. True when this one started an episode.
    bool note_wrong(pt::ipaddress address, uint64_t credentials, pt::datetime now);
    // The addresses recorded.
    std::size_t size() const;

private:
    struct record {
        uint32_t address = 0;
        int wrong = 0;  // counted within the window
        pt::datetime window_start = 0;
        pt::datetime last_wrong = 0;
        pt::datetime held_until = 0;
        int64_t delay = 0;  // the last hold's length (ms); 0: no episode
        uint64_t last_credentials = 0;
    };
    using record_list = std::list<record>;

    const settings limits_;
    mutable std::mutex lock_;
    record_list records_;  // the latest wrong password first
    std::unordered_map<uint32_t, record_list::iterator> index_;
};
