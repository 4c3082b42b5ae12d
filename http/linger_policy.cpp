#include "http/linger_policy.h"

#include <algorithm>

namespace {

using ms = std::chrono::milliseconds;

}  // namespace

void linger_policy::add(int id, uint32_t client, bool announced, time_point now) {
    record r;
    r.client = client;
    r.announced = announced;
    r.seq = seq_++;
    r.taken = now;
    r.last_byte = now;
    r.window_start = now;
    records_[id] = r;
}

void linger_policy::roll(record& r, time_point now) const {
    const auto window = ms(std::max(1, rules_.pace_window_ms));
    const auto past = now - r.window_start;
    if (past < window) return;
    const auto windows = past / window;
    r.previous_bytes = windows == 1 ? r.window_bytes : 0;
    r.window_bytes = 0;
    r.window_start += windows * window;
}

void linger_policy::received(int id, int64_t bytes, time_point now) {
    auto found = records_.find(id);
    if (found == records_.end() || bytes <= 0) return;
    record& r = found->second;
    roll(r, now);
    r.window_bytes += bytes;
    if (r.total == 0) r.first_byte = now;
    r.total += bytes;
    r.last_byte = now;
}

void linger_policy::forget(int id) { records_.erase(id); }

bool linger_policy::still_sends(const record& r, time_point now) {
    return r.total > 0 && now - r.last_byte <= r.last_byte - r.first_byte;
}

linger_policy::standing linger_policy::judge(const record& kept, time_point now) const {
    if (!kept.announced) return standing::no_body;
    if (rules_.pace_bytes_per_second <= 0) return standing::not_judged;
    const int window_ms = std::max(1, rules_.pace_window_ms);
    // What the pace asks of one window.
    const double due = static_cast<double>(rules_.pace_bytes_per_second) * window_ms / 1000.0;
    // Silent for a whole window: whatever came before, it has stopped.
    if (now - kept.last_byte >= ms(window_ms)) return standing::behind;
    const bool sends = still_sends(kept, now);
    const auto age = now - kept.taken;
    if (age < ms(window_ms)) {
        if (sends && static_cast<double>(kept.total) >= due) return standing::keeps_pace;
        // What the pace asks of the time it has lingered; before its first
        // byte, a moment's grace (the closer sees bytes only when its thread
        // runs).
        const double asked =
            static_cast<double>(rules_.pace_bytes_per_second) * std::chrono::duration<double>(age).count();
        const bool ahead =
            kept.total > 0 ? static_cast<double>(kept.total) >= asked : age < ms(window_ms) / first_byte_grace;
        return ahead ? standing::not_judged : standing::short_so_far;
    }
    // The bytes of the last window: the current one's, and the part of the
    // previous one that the last window still covers (as if its bytes came
    // evenly).
    record r = kept;
    roll(r, now);
    const double into = std::chrono::duration<double, std::milli>(now - r.window_start).count() / window_ms;
    const double last_window = static_cast<double>(r.window_bytes) + static_cast<double>(r.previous_bytes) * (1 - into);
    return sends && last_window >= due ? standing::keeps_pace : standing::behind;
}

linger_policy::standing linger_policy::standing_of(int id, time_point now) const {
    const auto found = records_.find(id);
    return found == records_.end() ? standing::no_body : judge(found->second, now);
}

int linger_policy::choose(time_point now, standing& lowest) const {
    if (records_.empty()) return -1;
    judged_.clear();
    lowest = standing::keeps_pace;
    for (const auto& [id, r] : records_) {
        const standing s = judge(r, now);
        judged_.push_back({id, &r, s});
        lowest = std::min(lowest, s);
    }
    // Young bodies (short so far, not judged yet) go by quietness alone: a
    // flood faster than the closer is young everywhere, one connection an
    // address, so that the address with the most of them is a host with
    // several uploads.
    const bool by_address = lowest != standing::not_judged && lowest != standing::short_so_far;
    tally_.clear();
    for (const judged& j : judged_) {
        if (by_address && j.s == lowest) tally_.add(j.r->client);
    }
    tally_.settle();
    int chosen = -1;
    const record* best = nullptr;
    for (const judged& j : judged_) {
        if (j.s != lowest || (by_address && tally_.of(j.r->client) != tally_.most())) continue;
        const record& r = *j.r;
        if (best == nullptr || r.last_byte < best->last_byte || (r.last_byte == best->last_byte && r.seq < best->seq)) {
            best = &r;
            chosen = j.id;
        }
    }
    return chosen;
}

int linger_policy::make_room_for(bool announced, time_point now) const {
    standing lowest = standing::keeps_pace;
    const int chosen = choose(now, lowest);
    if (chosen < 0) return -1;
    // A new connection stands as a head, or as a body not judged yet.
    const standing newcomer = announced ? standing::not_judged : standing::no_body;
    return newcomer < lowest ? -1 : chosen;
}

int linger_policy::make_room(time_point now) const {
    standing lowest = standing::keeps_pace;
    return choose(now, lowest);
}
