#include "web/guessing_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "http/access_control.h"
#include "runtime/logger.h"

namespace {

uint64_t leading_bytes(const uint8_t* bytes, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | bytes[i];
    return v;
}

// The leading bytes of an address that a key of the kind counts, and how
// its text ends.
struct key_form {
    int bytes;
    const char* suffix;
};

key_form form_of(uint8_t kind_index) {
    static const key_form forms[] = {{4, ""}, {8, "/64"}, {16, ""}, {0, ""}};
    return forms[kind_index];
}

}  // namespace

guessing_limit::guessing_limit(const settings& limits) : limits_(limits), tokens_(std::max(limits.shared_burst, 1)) {
    addresses_.capacity = limits_.max_addresses;
    signed_in_.capacity = limits_.signed_in_capacity;
}

guessing_limit::key guessing_limit::key_of(const client_address& client) {
    key k;
    k.kind = client.is_ipv6() ? key_kind::ipv6_64 : key_kind::ipv4;
    k.value = leading_bytes(client.bytes, form_of(static_cast<uint8_t>(k.kind)).bytes);
    return k;
}

guessing_limit::key guessing_limit::exact_key_of(const client_address& client) {
    if (!client.is_ipv6()) return key_of(client);
    key k;
    k.kind = key_kind::ipv6;
    k.value = leading_bytes(client.bytes, 8);
    k.low = leading_bytes(client.bytes + 8, 8);
    return k;
}

std::string guessing_limit::key_text(const key& k) {
    if (k.kind == key_kind::this_computer) return "this computer";
    const key_form form = form_of(static_cast<uint8_t>(k.kind));
    uint8_t bytes[16] = {};
    for (int i = 0; i < std::min(form.bytes, 8); ++i) {
        bytes[i] = static_cast<uint8_t>(k.value >> (8 * (std::min(form.bytes, 8) - 1 - i)));
    }
    for (int i = 8; i < form.bytes; ++i) bytes[i] = static_cast<uint8_t>(k.low >> (8 * (15 - i)));
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(k.kind == key_kind::ipv4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
    return std::string(text) + form.suffix;
}

bool guessing_limit::is_this_computer(const client_address& client) {
    return !client.proxied && client.is_ipv4() && is_own_address(client.ipv4());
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

guessing_limit::record* guessing_limit::find_signed_in(const key& k, pt::datetime now) {
    const auto found = signed_in_.index.find(k);
    if (found == signed_in_.index.end()) return nullptr;
    const record& r = *found->second;
    // A clock set back keeps the entry.
    if (now > r.last_right && now - r.last_right >= limits_.signed_in_expiry.count() && now >= r.held_until) {
        signed_in_.records.erase(found->second);
        signed_in_.index.erase(found);
        return nullptr;
    }
    return &*found->second;
}

guessing_limit::record* guessing_limit::add(table& t, const key& k, pt::datetime now) {
    if (t.capacity == 0) return nullptr;
    if (t.records.size() >= t.capacity) {
        // Only a record that counts for nothing any more: not held, and its
        // last wrong password out of the window. The least recently active
        // first; a held one may be anywhere.
        auto it = t.records.end();
        bool made_room = false;
        while (it != t.records.begin()) {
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

int64_t guessing_limit::shared_wait(pt::datetime now) {
    const double burst = std::max(limits_.shared_burst, 1);
    const double per_ms = std::max(limits_.shared_per_minute, 1) / 60000.0;
    if (now > refilled_) {
        tokens_ = std::min(burst, tokens_ + (now - refilled_) * per_ms);
    }
    refilled_ = now;  // a clock set back refills nothing
    if (tokens_ >= 1.0) {
        if (tokens_ >= burst) spent_warned_ = false;  // a quiet spell
        return 0;
    }
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1.0 - tokens_) / per_ms)));
}

guessing_limit::hold guessing_limit::hold_of(const client_address& client, pt::datetime now) {
    if (client.family == client_address::kind::none) return {};
    const bool here = is_this_computer(client);
    std::lock_guard<std::mutex> guard(lock_);
    if (here) return {hold_left(this_computer_, now), false};
    if (record* known = find_signed_in(exact_key_of(client), now)) return {hold_left(*known, now), false};
    if (record* own = find(addresses_, key_of(client), now)) {
        const int64_t wait = hold_left(*own, now);
        if (wait > 0) return {wait, false};
    }
    const int64_t wait = shared_wait(now);
    return {wait, wait > 0};
}

bool guessing_limit::note_wrong(const client_address& client, uint64_t credentials, pt::datetime now) {
    if (client.family == client_address::kind::none) return false;
    const bool here = is_this_computer(client);
    std::lock_guard<std::mutex> guard(lock_);
    bool started = false;
    if (here) {
        count(nullptr, this_computer_, credentials, now, started);
        return started;
    }
    if (record* known = find_signed_in(exact_key_of(client), now)) {
        count(nullptr, *known, credentials, now, started);
        return started;
    }
    const key own_key = key_of(client);
    record* own = find(addresses_, own_key, now);
    if (own == nullptr) own = add(addresses_, own_key, now);
    // Without a record of its own, every wrong password is a new one.
    if (own != nullptr && !count(&addresses_, *own, credentials, now, started)) return false;
    shared_wait(now);
    // Requests checked at once may take the bucket below empty; the debt is
    // paid from what comes after, so the rate holds over time.
    tokens_ = std::max(tokens_ - 1.0, -static_cast<double>(std::max(limits_.shared_burst, 1)));
    if (tokens_ < 1.0 && !spent_warned_) {
        spent_warned_ = true;
        LOG_WARN << "Wrong passwords: " << std::max(limits_.shared_burst, 1)
                 << " at once from addresses that have not signed in here; until they slow down, such addresses "
                    "together get "
                 << std::max(limits_.shared_per_minute, 1)
                 << " checked a minute (this computer and addresses that signed in before are not affected)";
    }
    return started;
}

void guessing_limit::note_right(const client_address& client, pt::datetime now) {
    if (client.family == client_address::kind::none || is_this_computer(client)) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (signed_in_.capacity == 0) return;
    const key k = exact_key_of(client);
    record* known = find_signed_in(k, now);
    if (known == nullptr) {
        if (signed_in_.records.size() >= signed_in_.capacity) {
            signed_in_.index.erase(signed_in_.records.back().id);
            signed_in_.records.pop_back();
        }
        // What the address sent before it signed in stays its own.
        record fresh;
        const key own_key = key_of(client);
        const auto own = addresses_.index.find(own_key);
        if (own != addresses_.index.end()) {
            fresh = *own->second;
            if (!client.is_ipv6()) {
                addresses_.records.erase(own->second);
                addresses_.index.erase(own);
            }
        }
        fresh.id = k;
        signed_in_.records.push_front(fresh);
        signed_in_.index.emplace(k, signed_in_.records.begin());
        known = &signed_in_.records.front();
    } else {
        signed_in_.records.splice(signed_in_.records.begin(), signed_in_.records, signed_in_.index.find(k)->second);
    }
    known->last_right = std::max(known->last_right, now);
}

bool guessing_limit::count(table* t, record& r, uint64_t credentials, pt::datetime now, bool& started) {
    started = false;
    if (r.counted > 0 && forgotten(r, now)) {
        const key id = r.id;
        const pt::datetime last_right = r.last_right;
        r = record();
        r.id = id;
        r.last_right = last_right;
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
        return true;
    }
    const int attempts = std::clamp(limits_.attempts, 1, max_attempts);
    if (r.counted > 0) {
        r.gaps[r.next] = static_cast<uint32_t>(gap);
        r.next = static_cast<uint8_t>((r.next + 1) % ring);
    }
    if (r.counted < attempts) ++r.counted;
    if (r.counted < attempts) return true;
    // The time from the first of the last `attempts` wrong passwords to
    // this one.
    int64_t span = 0;
    for (int i = 1; i < attempts; ++i) span += r.gaps[(r.next + ring - i) % ring];
    if (span >= limits_.window.count()) return true;
    r.delay = std::max<int64_t>(limits_.first_delay.count(), 1);
    r.held_until = now + r.delay;
    started = true;
    LOG_WARN << "Wrong passwords: " << attempts << " from " << key_text(r.id) << " within "
             << limits_.window.count() / 1000 << " s; its further attempts are held off, " << r.delay / 1000.0
             << " s at first and up to " << limits_.max_delay.count() / 1000 << " s";
    return true;
}

std::size_t guessing_limit::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return addresses_.records.size();
}

std::size_t guessing_limit::signed_in() const {
    std::lock_guard<std::mutex> guard(lock_);
    return signed_in_.records.size();
}
