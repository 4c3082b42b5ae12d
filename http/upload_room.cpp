#include "http/upload_room.h"

#include <algorithm>
#include <utility>

#include "http/body_budget.h"

namespace {

int64_t ms_between(upload_room::time_point from, upload_room::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

// A body that may give its room up, in the order they do.
struct upload_room::candidate {
    bool sent;
    int64_t band;  // its rate in sixteenths of the pace (16: at it)
    int64_t held;  // by its address
    uint64_t seq;
    int id;
    uint32_t client;
    int64_t length;
};

upload_room::upload_room(const rules& r, std::shared_ptr<body_budget> disk) : rules_(r), disk_(std::move(disk)) {}

int upload_room::status(end e) {
    switch (e) {
        case end::gave_room:
        case end::crowded_body:
        case end::below_floor:
            return 408;
        case end::waited:
        case end::crowded:
            return 503;
        case end::admit:
        case end::timed_out:
            break;
    }
    return 0;
}

upload_room::record& upload_room::put(int id, const record& r) {
    record& kept = records_[id] = r;
    address_count& count = addresses_[r.client];
    ++count.records;
    if (r.st != state::body) ++count.always;
    kept.address = &count;
    return kept;
}

void upload_room::add_head(int id, uint32_t client, time_point opened, time_point now) {
    forget(id);
    record r;
    r.client = client;
    r.seq = seq_++;
    r.opened = opened;
    r.last_byte = now;
    put(id, r);
}

void upload_room::add_parked(int id, uint32_t client, time_point now) {
    add_head(id, client, now, now);
    records_[id].st = state::parked;
}

void upload_room::heard(int id, time_point now) {
    auto it = records_.find(id);
    if (it == records_.end()) return;
    it->second.last_byte = now;
}

void upload_room::become_body(record& r, time_point now) {
    r.waited = r.st == state::waiting && now > r.opened;
    if (r.st == state::waiting) --waiting_;
    if (r.address != nullptr && r.st != state::body) --r.address->always;
    r.st = state::body;
    r.seq = seq_++;
    r.admitted = r.last_byte = r.window_start = now;
    r.first_byte = {};
    r.got = r.first_bytes = r.window_from = 0;
}

upload_room::verdict upload_room::add_upload(int id, uint32_t client, int64_t length, bool on_disk, time_point now) {
    forget(id);
    record r;
    r.client = client;
    r.opened = now;
    r.length = length;
    r.on_disk = on_disk;
    if (!on_disk) {
        become_body(r, now);
        put(id, r);
        return verdict::admit;
    }
    // The room it lacks is its own uploads', or more than there is.
    if (length > disk_->capacity() || disk_->short_of(length, client).client > 0) return verdict::refuse;
    r.st = state::waiting;
    r.seq = seq_++;
    r.last_byte = now;
    r.deadline = now + std::chrono::milliseconds(std::max(0, rules_.room_wait_ms));
    put(id, r);
    ++waiting_;
    return verdict::wait;
}

void upload_room::continued(int id) {
    auto it = records_.find(id);
    if (it == records_.end()) return;
    it->second.continued = true;
    it->second.waited = false;  // its client sent nothing before it was told to
}

void upload_room::received(int id, int64_t got, time_point now) {
    auto it = records_.find(id);
    if (it == records_.end()) return;
    record& r = it->second;
    if (got <= r.got) return;
    // Its pace counts from its first bytes; for an upload that waited in
    // line, from the end of its start: what its client sent meanwhile lay
    // unread in its socket, and comes at once when its room is there (from
    // the kernel's buffers at both ends), which says nothing of its pace.
    if (r.got == 0 || (r.waited && ms_between(r.admitted, now) < rules_.pace_grace_ms)) {
        r.first_byte = now;
        r.first_bytes = got;
    }
    r.got = got;
    r.last_byte = now;
}

void upload_room::forget(int id) {
    auto it = records_.find(id);
    if (it == records_.end()) return;
    const record& r = it->second;
    if (r.st == state::waiting) --waiting_;
    address_count& count = *r.address;
    if (r.st != state::body) --count.always;
    if (--count.records == 0) addresses_.erase(r.client);
    records_.erase(it);
}

bool upload_room::behind(const record& r, time_point now) const {
    if (rules_.pace_bytes_per_second <= 0 || r.st != state::body) return false;
    const bool started = ms_between(r.admitted, now) >= rules_.pace_grace_ms;
    if (r.got == 0 || r.waited) return started && (r.got == 0 || counted(r) < due(r, now));
    return counted(r) < due(r, now);
}

int64_t upload_room::due(const record& r, time_point now) const {
    // From its first bytes on, with what the pace brings in a sixteenth
    // of a second to spare.
    return rules_.pace_bytes_per_second * ms_between(r.first_byte, now) / 1000 - rules_.pace_bytes_per_second / 16;
}

int64_t upload_room::counted(const record& r) { return r.got - (r.waited ? r.first_bytes : 0); }

bool upload_room::may_go(const record& r, time_point now) const {
    if (r.st != state::body) return true;
    // A body told to continue is a promise; one that comes at its pace is
    // served. One that has sent nothing is as good as a head.
    return !r.continued && (r.got == 0 || behind(r, now));
}

void upload_room::count_bodies(time_point now, int spare) const {
    for (const auto& [id, r] : records_) {
        if (r.st == state::body && id != spare && may_go(r, now)) ++r.address->bodies;
    }
}

void upload_room::uncount_bodies() const {
    for (const auto& [id, r] : records_) {
        if (r.st == state::body) r.address->bodies = 0;
    }
}

upload_room::decision upload_room::make_way(time_point now, int spare) const {
    // Of the addresses with something that may go, the one with the most
    // of it; of its connections that may go, the one that came first.
    count_bodies(now, spare);
    // The spare, being placed, does not count for its address.
    const auto placed = spare < 0 ? records_.end() : records_.find(spare);
    const address_count* spared =
        placed != records_.end() && placed->second.st != state::body ? placed->second.address : nullptr;
    decision chosen;
    int most = 0;
    uint64_t oldest = 0;
    for (const auto& [id, r] : records_) {
        if (id == spare || !may_go(r, now)) continue;
        const int n = r.address->always + r.address->bodies - (r.address == spared ? 1 : 0);
        if (chosen.id < 0 || n > most || (n == most && r.seq < oldest)) {
            chosen.id = id;
            chosen.what = r.st == state::body ? end::crowded_body : end::crowded;
            most = n;
            oldest = r.seq;
        }
    }
    uncount_bodies();
    return chosen;
}

bool upload_room::may_park(uint32_t client, time_point now) const {
    count_bodies(now, -1);
    int most = 0;
    int own = 0;
    for (const auto& [address, count] : addresses_) {
        const int n = count.always + count.bodies;
        most = std::max(most, n);
        if (address == client) own = n;
    }
    uncount_bodies();
    // The one to make way would be its own address's (or none may go).
    return most > 0 && own < most;
}

bool upload_room::gave_room_lately(uint32_t client, time_point now) const {
    auto it = gave_room_until_.find(client);
    return it != gave_room_until_.end() && now < it->second;
}

void upload_room::forget_gave_room(time_point now) {
    for (auto it = gave_room_until_.begin(); it != gave_room_until_.end();) {
        it = now >= it->second ? gave_room_until_.erase(it) : std::next(it);
    }
}

std::vector<upload_room::candidate> upload_room::candidates(time_point now) const {
    std::vector<candidate> out;
    if (rules_.pace_bytes_per_second <= 0) return out;
    std::unordered_map<uint32_t, int64_t> held;
    for (const auto& [id, r] : records_) {
        if (!r.on_disk || !behind(r, now)) continue;
        auto h = held.find(r.client);
        if (h == held.end()) h = held.emplace(r.client, disk_->in_use_by(r.client)).first;
        int64_t band = 0;
        if (r.got > 0) {
            const int64_t ms = std::max<int64_t>(1, ms_between(r.first_byte, now));
            band = std::min<int64_t>(16, counted(r) * 1000 / ms * 16 / rules_.pace_bytes_per_second);
        }
        out.push_back({r.got > 0, band, h->second, r.seq, id, r.client, r.length});
    }
    std::sort(out.begin(), out.end(), [](const candidate& a, const candidate& b) {
        if (a.sent != b.sent) return !a.sent;
        if (a.band != b.band) return a.band < b.band;
        if (a.held != b.held) return a.held > b.held;
        return a.seq < b.seq;
    });
    return out;
}

std::vector<upload_room::decision> upload_room::settle(time_point now, bool at_once) {
    std::vector<decision> out;
    if (waiting_ == 0) return out;
    // Room comes back as bodies go, or as they fall behind the pace: looked
    // for at once when asked, when the budget holds less than at the last
    // look or a wait is over, else every settle_interval_ms (whatever the
    // number waiting, a turn stays short).
    const int64_t in_use = disk_->in_use();
    struct waiter {
        bool late;  // its address gave room up lately
        uint64_t seq;
        int id;
    };
    bool over = false;
    for (const auto& [id, r] : records_) over = over || (r.st == state::waiting && now >= r.deadline);
    if (!at_once && !over && in_use >= settled_in_use_ &&
        now - settled_at_ < std::chrono::milliseconds(settle_interval_ms)) {
        return out;
    }
    settled_at_ = now;
    std::vector<waiter> line;
    forget_gave_room(now);
    for (const auto& [id, r] : records_) {
        if (r.st == state::waiting) line.push_back({gave_room_lately(r.client, now), r.seq, id});
    }
    std::sort(line.begin(), line.end(),
              [](const waiter& a, const waiter& b) { return a.late != b.late ? !a.late : a.seq < b.seq; });

    int64_t free = disk_->capacity() - in_use;
    std::unordered_map<uint32_t, int64_t> taken;  // by the uploads admitted here, of each address
    std::vector<candidate> cuts;
    bool looked = false;
    std::vector<char> cut;  // of `cuts`, those given up here
    int64_t cuttable = 0;   // what the rest of `cuts` hold
    std::unordered_map<uint32_t, int64_t> cuttable_by;
    bool blocked = false;  // an upload ahead waits for the room that is free
    for (const waiter& w : line) {
        record& r = records_.at(w.id);
        const int64_t need = r.length;
        const bool past = now >= r.deadline;
        if (disk_->short_of(need + taken[r.client], r.client).client > 0) {
            // Its own uploads hold its share: it keeps nobody waiting.
            if (past) out.push_back({w.id, end::waited});
            continue;
        }
        const int64_t available = blocked ? 0 : free;
        bool room = available >= need;
        // (Its address may have given room up just now, for one ahead.)
        if (!room && !gave_room_lately(r.client, now) && rules_.pace_bytes_per_second > 0) {
            if (!looked) {
                cuts = candidates(now);
                cut.assign(cuts.size(), 0);
                for (const candidate& c : cuts) {
                    cuttable += c.length;
                    cuttable_by[c.client] += c.length;
                }
                looked = true;
            }
            const int64_t own = cuttable_by[r.client];
            if (available + cuttable - own >= need) {
                int64_t made = 0;
                for (std::size_t i = 0; i < cuts.size() && available + made < need; ++i) {
                    if (cut[i] || cuts[i].client == r.client) continue;
                    cut[i] = 1;
                    made += cuts[i].length;
                    cuttable -= cuts[i].length;
                    cuttable_by[cuts[i].client] -= cuts[i].length;
                    gave_room_until_[cuts[i].client] = now + std::chrono::milliseconds(gave_room_memory_ms);
                    out.push_back({cuts[i].id, end::gave_room});
                }
                free += made;
                room = true;
            }
        }
        if (room) {
            free -= need;
            taken[r.client] += need;
            become_body(r, now);
            out.push_back({w.id, end::admit});
            // What its own cuts made beyond its need stays for the one
            // ahead that waits.
            continue;
        }
        if (past) {
            out.push_back({w.id, end::waited});
            continue;
        }
        blocked = true;
    }
    // The uploads refused here leave the line now.
    for (const decision& d : out) {
        if (d.what != end::waited) continue;
        forget(d.id);
    }
    settled_in_use_ = in_use;
    return out;
}

std::vector<upload_room::decision> upload_room::expire(time_point now) {
    std::vector<decision> out;
    const auto window = std::chrono::milliseconds(rules_.floor_window_ms);
    for (auto& [id, r] : records_) {
        if (r.st == state::parked || r.st == state::waiting) continue;  // their waits have deadlines of their own
        const bool silent =
            rules_.receive_timeout_ms > 0 && now - r.last_byte >= std::chrono::milliseconds(rules_.receive_timeout_ms);
        if (r.st == state::body) {
            bool slow = false;
            if (rules_.floor_window_ms > 0 && now - r.window_start >= window) {
                // From the first window on: what is announced and does not
                // come holds its room no longer than a window.
                const int64_t floor = rules_.floor_bytes_per_second * rules_.floor_window_ms / 1000;
                slow = r.got - r.window_from < std::min(floor, r.length - r.window_from);
                r.window_start = now;
                r.window_from = r.got;
            }
            if (silent || slow) out.push_back({id, end::below_floor});
        } else {
            const bool late =
                rules_.head_timeout_ms > 0 && now - r.opened >= std::chrono::milliseconds(rules_.head_timeout_ms);
            if (silent || late) out.push_back({id, end::timed_out});
        }
    }
    for (const decision& d : out) forget(d.id);
    return out;
}
