#include "web/guessing_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "runtime/logger.h"

namespace {

// Records looked at, from the least recently active, for one that can make
// room.
constexpr int room_search = 8;

uint64_t leading_bytes(const uint8_t* bytes, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | bytes[i];
    return v;
}

}  // namespace

guessing_limit::guessing_limit(const settings& limits) : limits_(limits) {
    addresses_.capacity = limits_.max_addresses;
    networks_.capacity = limits_.max_networks;
}

namespace {

// The leading bytes of an address that a key of the kind counts, and how
// its text ends.
struct key_form {
    int bytes;
    const char* suffix;
};

key_form form_of(uint8_t kind_index) {
    static const key_form forms[] = {{4, ""}, {8, "/64"}, {3, "/24"}, {6, "/48"}};
    return forms[kind_index];
}

}  // namespace

guessing_limit::key guessing_limit::key_of(const client_address& client, bool network) {
    key k;
    if (client.is_ipv6()) {
        k.kind = network ? key_kind::ipv6_48 : key_kind::ipv6_64;
    } else {
        k.kind = network ? key_kind::ipv4_24 : key_kind::ipv4;
    }
    k.value = leading_bytes(client.bytes, form_of(static_cast<uint8_t>(k.kind)).bytes);
    return k;
}

std::string guessing_limit::key_text(const key& k) {
    if (k.kind == key_kind::rest) return "addresses beyond the table of guessing addresses";
    const key_form form = form_of(static_cast<uint8_t>(k.kind));
    uint8_t bytes[16] = {};
    for (int i = 0; i < form.bytes; ++i) bytes[i] = static_cast<uint8_t>(k.value >> (8 * (form.bytes - 1 - i)));
    char text[INET6_ADDRSTRLEN] = {};
    const bool v4 = k.kind == key_kind::ipv4 || k.kind == key_kind::ipv4_24;
    ::inet_ntop(v4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
    return std::string(text) + form.suffix;
}

bool guessing_limit::forgotten(const record& r, pt::datetime now) const {
    return now >= r.held_until && now - r.last_wrong >= limits_.forget_after.count();
}

int64_t guessing_limit::hold_left(record& r, pt::datetime now) const {
    if (now >= r.held_until) return 0;
    // A clock set back: never longer than the hold itself.
    if (r.held_until - now > r.delay) r.held_until = now + r.delay;
    return r.held_until - now;
}

guessing_limit::record* guessing_limit::find(table& t, const key& k, pt::datetime now) {
    const auto found = t.index.find(k);
    if (found == t.index.end()) return nullptr;
    if (forgotten(*found->second, now)) {
        t.records.erase(found->second);
        t.index.erase(found);
        return nullptr;
    }
    return &*found->second;
}

guessing_limit::record* guessing_limit::add(table& t, const key& k, pt::datetime now) {
    if (t.capacity == 0) return nullptr;
    if (t.records.size() >= t.capacity) {
        // Only a record that counts for nothing any more: not held, and its
        // last wrong password out of the window.
        auto it = t.records.end();
        bool made_room = false;
        for (int looked = 0; looked < room_search && it != t.records.begin(); ++looked) {
            --it;
            if (now >= it->held_until && now - it->last_wrong >= limits_.window.count()) {
                t.index.erase(it->id);
                t.records.erase(it);
                made_room = true;
                break;
            }
        }
        if (!made_room) return nullptr;
    }
    record fresh;
    fresh.id = k;
    fresh.last_wrong = now;
    t.records.push_front(fresh);
    t.index.emplace(k, t.records.begin());
    return &t.records.front();
}

bool guessing_limit::tables_full(pt::datetime now) {
    for (table* t : {&addresses_, &networks_}) {
        if (t->records.size() < t->capacity) return false;
        auto it = t->records.end();
        for (int looked = 0; looked < room_search && it != t->records.begin(); ++looked) {
            --it;
            if (now >= it->held_until && now - it->last_wrong >= limits_.window.count()) return false;
        }
    }
    return true;
}

int64_t guessing_limit::held_for(const client_address& client, pt::datetime now) {
    if (client.family == client_address::kind::none) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    record* own = find(addresses_, key_of(client, false), now);
    record* network = find(networks_, key_of(client, true), now);
    int64_t wait = 0;
    if (own != nullptr) wait = hold_left(*own, now);
    if (network != nullptr) wait = std::max(wait, hold_left(*network, now));
    if (own == nullptr && network == nullptr && rest_.counted > 0 && tables_full(now)) {
        wait = std::max(wait, hold_left(rest_, now));
    }
    return wait;
}

bool guessing_limit::note_wrong(const client_address& client, uint64_t credentials, pt::datetime now) {
    if (client.family == client_address::kind::none) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const key own_key = key_of(client, false);
    record* own = find(addresses_, own_key, now);
    if (own == nullptr) own = add(addresses_, own_key, now);
    // A full table of addresses: many are guessing at once, and each
    // wrong password counts for its network too.
    const bool crowded = addresses_.records.size() >= addresses_.capacity;
    bool started = false;
    if (own != nullptr) {
        started = count(&addresses_, *own, credentials, now);
        if (!crowded) return started;
    }
    const key net_key = key_of(client, true);
    record* network = find(networks_, net_key, now);
    if (network == nullptr) network = add(networks_, net_key, now);
    if (network != nullptr) return count(&networks_, *network, credentials, now) || started;
    if (own != nullptr) return started;
    return count(nullptr, rest_, credentials, now);
}

bool guessing_limit::count(table* t, record& r, uint64_t credentials, pt::datetime now) {
    if (r.counted > 0 && forgotten(r, now)) {
        const key id = r.id;
        r = record();
        r.id = id;
    } else if (r.counted > 0 && r.last_credentials == credentials) {
        return false;  // the same wrong ones again
    }
    if (t != nullptr) {
        const auto it = t->index.find(r.id);
        t->records.splice(t->records.begin(), t->records, it->second);
    }
    constexpr int ring = max_attempts - 1;
    const int64_t gap = std::clamp<int64_t>(now - r.last_wrong, 0, limits_.window.count());
    r.last_credentials = credentials;
    r.last_wrong = now;
    if (r.delay > 0) {
        r.delay = std::min<int64_t>(r.delay * 2, limits_.max_delay.count());
        r.held_until = now + r.delay;
        return false;
    }
    const int attempts = std::clamp(limits_.attempts, 1, max_attempts);
    if (r.counted > 0) {
        r.gaps[r.next] = static_cast<uint32_t>(gap);
        r.next = static_cast<uint8_t>((r.next + 1) % ring);
    }
    if (r.counted < attempts) ++r.counted;
    if (r.counted < attempts) return false;
    // The time from the first of the last `attempts` wrong passwords to
    // this one.
    int64_t span = 0;
    for (int i = 1; i < attempts; ++i) span += r.gaps[(r.next + ring - i) % ring];
    if (span >= limits_.window.count()) return false;
    r.delay = std::max<int64_t>(limits_.first_delay.count(), 1);
    r.held_until = now + r.delay;
    LOG_WARN << "Wrong passwords: " << attempts << " from " << key_text(r.id) << " within "
             << limits_.window.count() / 1000 << " s; its further attempts are held off, " << r.delay / 1000.0
             << " s at first and up to " << limits_.max_delay.count() / 1000 << " s";
    return true;
}

std::size_t guessing_limit::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return addresses_.records.size();
}

std::size_t guessing_limit::networks() const {
    std::lock_guard<std::mutex> guard(lock_);
    return networks_.records.size();
}
