#include "web/guessing_limit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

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
    static const key_form forms[] = {{4, ""}, {8, "/64"}, {0, ""}};
    return forms[kind_index];
}

}  // namespace

guessing_limit::guessing_limit(const settings& limits) : limits_(limits), tokens_(std::max(limits.shared_burst, 1)) {
    this_computer_.id.kind = key_kind::this_computer;
}

guessing_limit::key guessing_limit::key_of(const client_address& client) {
    key k;
    k.kind = client.is_ipv6() ? key_kind::ipv6_64 : key_kind::ipv4;
    k.value = leading_bytes(client.bytes, form_of(static_cast<uint8_t>(k.kind)).bytes);
    return k;
}

std::string guessing_limit::key_text(const key& k) {
    if (k.kind == key_kind::this_computer) return "this computer";
    const key_form form = form_of(static_cast<uint8_t>(k.kind));
    uint8_t bytes[16] = {};
    for (int i = 0; i < form.bytes; ++i) bytes[i] = static_cast<uint8_t>(k.value >> (8 * (form.bytes - 1 - i)));
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(k.kind == key_kind::ipv4 ? AF_INET : AF_INET6, bytes, text, sizeof text);
    return std::string(text) + form.suffix;
}

bool guessing_limit::is_this_computer(const client_address& client) {
    return !client.proxied && client.is_ipv4() && is_own_address(client.ipv4());
}

bool guessing_limit::forgotten(const wrong_passwords& w, pt::datetime now) const {
    return now >= w.held_until && now - w.last_wrong >= limits_.forget_after.count();
}

bool guessing_limit::idle(const record& r, pt::datetime now) const {
    for (std::size_t a = 0; a < areas; ++a) {
        if (r.signed_in[a]) return false;
        const wrong_passwords& w = r.wrong[a];
        if (w.counted == 0 && w.delay == 0) continue;
        if (forgotten(w, now)) continue;
        // Held, a wrong password within the window, or an episode that a
        // further wrong password would go on with.
        if (now < w.held_until || now - w.last_wrong < limits_.window.count() || w.delay > 0) return false;
    }
    return true;
}

int64_t guessing_limit::hold_left(wrong_passwords& w, pt::datetime now) const {
    if (now >= w.held_until) return 0;
    // A clock set back: never longer than the hold itself.
    if (w.held_until - now > w.delay) w.held_until = now + w.delay;
    return w.held_until - now;
}

int64_t guessing_limit::hold_left(record& r, pt::datetime now) const {
    int64_t longest = 0;
    for (wrong_passwords& w : r.wrong) longest = std::max(longest, hold_left(w, now));
    return longest;
}

void guessing_limit::sign_out(record& r, std::size_t a) {
    if (!r.signed_in[a]) return;
    signed_in_[a].erase(r.in_set[a]);
    r.signed_in[a] = false;
}

bool guessing_limit::expired(const record& r, std::size_t a, pt::datetime now) const {
    // A clock set back keeps the sign-in.
    return r.signed_in[a] && now > r.last_right[a] && now - r.last_right[a] >= limits_.signed_in_expiry.count();
}

guessing_limit::record* guessing_limit::find(const key& k, pt::datetime now) {
    const auto found = index_.find(k);
    if (found == index_.end()) return nullptr;
    record& r = *found->second;
    for (std::size_t a = 0; a < areas; ++a) {
        if (expired(r, a, now)) sign_out(r, a);
    }
    if (idle(r, now)) {
        records_.erase(found->second);
        index_.erase(found);
        return nullptr;
    }
    return &r;
}

guessing_limit::record* guessing_limit::add(const key& k, pt::datetime now) {
    if (limits_.max_addresses == 0) return nullptr;
    if (records_.size() >= limits_.max_addresses) {
        // Sign-ins that expired end first (the least recently signed in
        // are last in their set).
        for (std::size_t a = 0; a < areas; ++a) {
            while (!signed_in_[a].empty()) {
                record& last = *index_.at(signed_in_[a].back());
                if (!expired(last, a, now)) break;
                sign_out(last, a);
            }
        }
        // Only a record that counts for nothing any more; the least
        // recently active first; one that still counts may be anywhere.
        auto it = records_.end();
        bool made_room = false;
        while (it != records_.begin()) {
            --it;
            if (idle(*it, now)) {
                index_.erase(it->id);
                records_.erase(it);
                made_room = true;
                break;
            }
        }
        if (!made_room) return nullptr;
    }
    record fresh;
    fresh.id = k;
    records_.push_front(fresh);
    index_.emplace(k, records_.begin());
    return &records_.front();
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

guessing_limit::hold guessing_limit::hold_of(const client_address& client, area a, pt::datetime now) {
    if (client.family == client_address::kind::none) return {};
    const bool here = is_this_computer(client);
    std::lock_guard<std::mutex> guard(lock_);
    record* r = here ? &this_computer_ : find(key_of(client), now);
    const int64_t own = r != nullptr ? hold_left(*r, now) : 0;
    if (own > 0 || here || (r != nullptr && r->signed_in[index(a)])) return {own, false};
    const int64_t wait = shared_wait(now);
    return {wait, wait > 0};
}

bool guessing_limit::note_wrong(const client_address& client, area a, uint64_t credentials, pt::datetime now) {
    if (client.family == client_address::kind::none) return false;
    const bool here = is_this_computer(client);
    std::lock_guard<std::mutex> guard(lock_);
    bool started = false;
    if (here) {
        count(this_computer_, index(a), credentials, now, started);
        return started;
    }
    const key own_key = key_of(client);
    record* own = find(own_key, now);
    if (own == nullptr) own = add(own_key, now);
    // Without a record of its own, every wrong password is a new one.
    if (own != nullptr && !count(*own, index(a), credentials, now, started)) return false;
    if (own != nullptr && own->signed_in[index(a)]) return started;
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
                 << " checked a minute (this computer and addresses that signed in before with that password are not "
                    "affected)";
    }
    return started;
}

void guessing_limit::note_right(const client_address& client, area a, pt::datetime now) {
    if (client.family == client_address::kind::none) return;
    const bool here = is_this_computer(client);
    const std::size_t i = index(a);
    std::lock_guard<std::mutex> guard(lock_);
    record* r = here ? &this_computer_ : find(key_of(client), now);
    if (r == nullptr) r = add(key_of(client), now);
    if (r == nullptr) return;  // no room: it stays a stranger until there is
    // The area's count starts afresh: a typo after it is a typo, not the
    // next step of a hold. At most once a window (a right password with
    // nothing to start afresh does not count), and the hold's length is
    // remembered: a guesser who shares the address (a /64, a NAT) with a
    // client that signs in with every request gets `attempts` more for each
    // hold, not one for each sign-in. A hold that started since the
    // password was let through stays; the other area's count stays anyway.
    wrong_passwords& w = r->wrong[i];
    if ((w.counted > 0 || w.doubling) && hold_left(*r, now) == 0 &&
        (now < w.fresh_at || now - w.fresh_at >= limits_.window.count())) {
        w.fresh_at = now;
        w.counted = 0;
        w.next = 0;
        w.times = {};
        w.doubling = false;
        w.last_credentials = 0;
    }
    if (here) return;
    if (r->signed_in[i]) {
        signed_in_[i].splice(signed_in_[i].begin(), signed_in_[i], r->in_set[i]);
    } else {
        if (limits_.signed_in_capacity == 0) return;
        if (signed_in_[i].size() >= limits_.signed_in_capacity) {
            // The least recently signed in leaves the set, unless it is in
            // use: then the newcomer is not let in (a flood of sign-ins
            // pushes out none of the owner's clients in use). Its record of
            // wrong passwords stays either way.
            record& last = *index_.at(signed_in_[i].back());
            if (now - last.last_right[i] < limits_.signed_in_in_use.count()) return;
            sign_out(last, i);
        }
        signed_in_[i].push_front(r->id);
        r->in_set[i] = signed_in_[i].begin();
        r->signed_in[i] = true;
    }
    r->last_right[i] = std::max(r->last_right[i], now);
    records_.splice(records_.begin(), records_, index_.at(r->id));
}

bool guessing_limit::count(record& r, std::size_t a, uint64_t credentials, pt::datetime now, bool& started) {
    started = false;
    wrong_passwords& w = r.wrong[a];
    if ((w.counted > 0 || w.delay > 0) && forgotten(w, now)) {
        w = wrong_passwords();
    } else if (w.counted > 0 && w.last_credentials == credentials) {
        return false;  // the same wrong ones again
    }
    if (&r != &this_computer_) records_.splice(records_.begin(), records_, index_.at(r.id));
    w.last_credentials = credentials;
    w.last_wrong = now;
    w.times[w.next] = now;
    w.next = static_cast<uint8_t>((w.next + 1) % max_attempts);
    if (w.counted < max_attempts) ++w.counted;
    const wrong_passwords& other = r.wrong[1 - a];
    const bool other_counts = !forgotten(other, now);
    // The longest hold either area has come to in its episode.
    const int64_t level = std::max(w.delay, other_counts ? other.delay : 0);
    if (w.doubling) {
        w.delay = std::min<int64_t>(std::max<int64_t>(level, 1) * 2, limits_.max_delay.count());
        w.held_until = now + w.delay;
        return true;
    }
    // The last `attempts` wrong passwords of both areas: the first of them
    // within the window of this one.
    const int attempts = std::clamp(limits_.attempts, 1, max_attempts);
    std::array<pt::datetime, 2 * max_attempts> last{};
    std::size_t known = 0;
    for (int i = 0; i < w.counted; ++i) last[known++] = w.times[i];
    for (int i = 0; other_counts && i < other.counted; ++i) last[known++] = other.times[i];
    if (known < static_cast<std::size_t>(attempts)) return true;
    std::sort(last.begin(), last.begin() + known, std::greater<pt::datetime>());
    if (now - last[attempts - 1] >= limits_.window.count()) return true;
    // An episode that a right password interrupted, or the other area's,
    // goes on where it was.
    w.delay = level > 0 ? std::min<int64_t>(level * 2, limits_.max_delay.count())
                        : std::max<int64_t>(limits_.first_delay.count(), 1);
    w.doubling = true;
    w.held_until = now + w.delay;
    started = true;
    LOG_WARN << "Wrong passwords: " << attempts << " from " << key_text(r.id) << " within "
             << limits_.window.count() / 1000 << " s; its further attempts, in both areas, are held off, "
             << w.delay / 1000.0 << " s now and up to " << limits_.max_delay.count() / 1000 << " s";
    return true;
}

std::size_t guessing_limit::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}

std::size_t guessing_limit::signed_in(area a) const {
    std::lock_guard<std::mutex> guard(lock_);
    return signed_in_[index(a)].size();
}
