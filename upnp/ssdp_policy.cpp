#include "upnp/ssdp_policy.h"

#include <algorithm>
#include <chrono>

#include "runtime/logger.h"

namespace {

// Tables beyond these sizes have grown; back within the smaller ones they
// have emptied again.
constexpr std::size_t grown_senders = 4096, grown_other = 1024;
constexpr std::size_t small_senders = 256, small_other = 64;

// A sender's address in a log line, written out only when the line is (a
// flood's refusals and holds are logged at levels seldom written).
struct address_text {
    pt::ipaddress address;
};
log_line& operator<<(log_line& line, address_text a) {
    if (line.live()) line << pt::iptostring(a.address).str();
    return line;
}

}  // namespace

ssdp_policy::ssdp_policy(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings)
    : identity_(std::move(identity)), settings_(settings) {
    for (int b = 0; b < buckets; ++b) tokens_[b] = std::max(1, settings_.all_answer_burst) * share[b];
}

bool ssdp_policy::held(pt::ipaddress sender, clock::time_point now) {
    const auto it = held_.find(sender.ldata);
    if (it == held_.end()) return false;
    ++it->second.read;
    // A sender held for a flood still sends: the flood goes on, and the
    // listener stays careful (a flood that never pauses, every sender held,
    // is refused nothing new).
    if (it->second.flood) careful_until_ = std::max(careful_until_, now + std::chrono::milliseconds(careful_ms));
    // Beyond what the filter held, or read before it took the hold.
    if (!it->second.in_filter) propose(it->first, it->second);
    return true;
}

void ssdp_policy::refill(sender_state& s, clock::time_point now) const {
    const double burst = std::max(1, settings_.answer_burst);
    const double rate = std::max(0, settings_.answers_per_second);
    const double seconds = std::chrono::duration<double>(now - s.updated).count();
    if (seconds > 0) s.tokens = std::min(burst, s.tokens + seconds * rate);
    s.updated = now;
}

void ssdp_policy::refill_common(clock::time_point now) {
    const double burst = std::max(1, settings_.all_answer_burst);
    const double rate = std::max(0, settings_.all_answers_per_second);
    const double seconds = std::chrono::duration<double>(now - common_updated_).count();
    if (seconds > 0) {
        for (int b = 0; b < buckets; ++b)
            tokens_[b] = std::min(burst * share[b], tokens_[b] + seconds * rate * share[b]);
    }
    common_updated_ = now;
}

bool ssdp_policy::quiet(const sender_state& s, clock::time_point now) const {
    return s.last_search == clock::time_point::min() ||
           now - s.last_search >= std::chrono::milliseconds(std::max(0, settings_.quiet_ms));
}

bool ssdp_policy::idle(uint32_t address, sender_state& s, clock::time_point now) {
    refill(s, now);
    return s.waiting == 0 && s.tokens >= std::max(1, settings_.answer_burst) && quiet(s, now) &&
           held_.count(address) == 0;
}

void ssdp_policy::forget_idle(clock::time_point now, int steps, uint32_t keep) {
    for (int i = 0; i < steps; ++i) {
        const auto oldest = senders_.oldest();
        if (oldest.second == nullptr || oldest.first == keep || !idle(oldest.first, *oldest.second, now)) break;
        senders_.forget_oldest();
    }
}

ssdp_policy::sender_state& ssdp_policy::sender(pt::ipaddress address, clock::time_point now) {
    // The senders seen least recently are forgotten once their state is
    // that of a new one (a few at a time, so that the table stays small at
    // a cost that does not grow with it).
    forget_idle(now, 2, address.ldata);
    sender_state fresh;
    fresh.tokens = std::max(1, settings_.answer_burst);
    fresh.updated = now;
    fresh.last_search = clock::time_point::min();
    sender_state& s = senders_.touch(address.ldata, fresh);
    refill(s, now);
    return s;
}

int ssdp_policy::answer_count(const std::string& st) {
    if (st != counted_st_) {
        counted_answers_ = static_cast<int>(ssdp_responder::matches(*identity_, st).size());
        counted_st_ = st;
    }
    return counted_answers_;
}

void ssdp_policy::search(const ssdp_search& search, clock::time_point now) {
    const int answers = answer_count(search.st);
    if (answers == 0) return;
    // Those due first: their sockets may send again now.
    settle_standby(now);
    sender_state& s = sender(search.address, now);
    const bool fresh = quiet(s, now);
    const bool careful = now < careful_until_;
    // A sender that searched again while no flood was met is known; one
    // first heard during a flood (forged addresses that each search a
    // second or more apart look like TVs) is answered as a busy one while
    // the listener is careful, so that it neither stands by nor takes the
    // known senders' room.
    if (fresh) s.known = false;
    if (!fresh && !careful) s.known = true;
    const bool modest =
        fresh || (now - s.last_search >= std::chrono::milliseconds(modest_gap_ms) && (s.known || !careful));
    s.last_search = std::max(s.last_search, now);

    // A socket whose searches stand by: this one joins them.
    const uint64_t key = socket_key(search);
    const auto open = episodes_.find(key);
    if (open != episodes_.end()) {
        join_episode(search, s, open->second, now);
        return;
    }

    // The sender's own bounds, which repeats count against too.
    if (beyond_own_bounds(search, s, answers, now)) return;
    if (s.waiting > 0) {
        for (const ssdp_responder& r : pending_) {
            const ssdp_search& w = r.search();
            if (w.address == search.address && w.port == search.port && w.st == search.st) {
                s.tokens -= answers;
                LOG_DEBUG << "SSDP search from " << address_text{search.address} << " repeats a waiting one; dropped";
                return;
            }
        }
    }

    // The common bounds.
    const rank r = fresh ? rank::fresh : modest ? rank::rare : rank::busy;
    // A busy sender during a flood: the senders held for their turn may
    // still be among them.
    if (r == rank::busy && careful) turn_seen_ = now;
    const bool has_room = room(r, answers, now);
    if (!has_room) careful_until_ = now + std::chrono::milliseconds(careful_ms);
    // While the listener is careful, the searches of new and rare senders
    // stand by: the first search of a forged sender looks like a new
    // searcher's, but its copies give it away before its time comes.
    if (r != rank::busy && now < careful_until_) {
        if (standby_full(search, fresh)) return;
        episode& e = episodes_[key];
        e.began = now;
        e.fresh = fresh;
        stand_by(search, s, e, now);
        return;
    }
    if (!has_room) {
        const int places = std::max(1, settings_.max_pending_searches);
        const bool queue_full = static_cast<int>(pending_.size()) >= places - places / 2;
        LOG_DEBUG << (queue_full ? "Too many SSDP searches waiting" : "SSDP answers beyond what all senders may get")
                  << "; dropped the search from " << address_text{search.address};
        hold_off(search.address, next_turn(answers, now), now, hold_reason::turn);
        return;
    }
    const int delay = settings_.answer_delay_ms ? std::max(0, settings_.answer_delay_ms(search.mx)) : 0;
    admit(search, s, r, answers, now + std::chrono::milliseconds(delay));
}

bool ssdp_policy::room(rank r, int answers, clock::time_point now) {
    // Each rank's floor in the queue and in the common bucket, in quarters.
    const int quarters = r == rank::fresh ? 0 : r == rank::busy ? 2 : 1;
    const int places = std::max(1, settings_.max_pending_searches);
    if (static_cast<int>(pending_.size()) >= places - places * quarters / 4) return false;
    refill_common(now);
    const double burst = std::max(1, settings_.all_answer_burst);
    if (tokens_[all_senders] - answers < burst * quarters / 4) return false;
    if (r == rank::rare || r == rank::busy) return true;
    // New senders: within their share, and that of their kind.
    return tokens_[new_senders] >= answers && tokens_[r == rank::fresh ? lone_senders : copied_senders] >= answers;
}

void ssdp_policy::admit(const ssdp_search& search, sender_state& s, rank r, int answers, clock::time_point due) {
    s.tokens -= answers;
    tokens_[all_senders] -= answers;
    if (r == rank::fresh || r == rank::fresh_copied) {
        tokens_[new_senders] -= answers;
        tokens_[r == rank::fresh ? lone_senders : copied_senders] -= answers;
    }
    ++s.waiting;
    // Kept in order of due time.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                               [](clock::time_point t, const ssdp_responder& w) { return t < w.due(); });
    pending_.insert(at, ssdp_responder(search, due, r == rank::fresh));
    grown_ = grown_ || pending_.size() > grown_other;
}

uint64_t ssdp_policy::socket_key(const ssdp_search& search) {
    return static_cast<uint64_t>(search.address.ldata) << 16 | static_cast<uint16_t>(search.port);
}

bool ssdp_policy::beyond_own_bounds(const ssdp_search& search, sender_state& s, int answers, clock::time_point now) {
    if (s.waiting >= settings_.max_pending_per_source) {
        LOG_DEBUG << "Too many SSDP searches from " << address_text{search.address} << " waiting; dropped one";
    } else if (s.tokens < answers) {
        LOG_DEBUG << "SSDP searches from " << address_text{search.address} << " beyond their answer rate; dropped one";
    } else {
        return false;
    }
    hold_off(search.address, repeated_hold_end(s, own_room_at(search.address, s, now), now), now,
             hold_reason::own_bounds);
    return true;
}

void ssdp_policy::join_episode(const ssdp_search& search, sender_state& s, episode& e, clock::time_point now) {
    bool floods = e.searches.size() >= max_targets;
    for (const standby_map::iterator& it : e.searches) {
        if (it->second.search.st != search.st) continue;
        // A copy (control points send a search two or three times).
        if (++it->second.copies <= standby_copies) return;
        floods = true;
        break;
    }
    if (floods) {
        LOG_DEBUG << "SSDP searches from " << address_text{search.address}
                  << " come faster than a control point's; dropped the one standing by";
        end_episode(episodes_.find(socket_key(search)), &s);
        // A sender that seemed modest: held off for a while only, so that
        // a control point caught in a flood is answered soon after it.
        const auto until =
            repeated_hold_end(s, now + std::chrono::seconds(1), now, now + std::chrono::milliseconds(modest_hold_ms));
        hold_off(search.address, until, now, hold_reason::episode);
        return;
    }
    // Another target of the same socket: it stands by as well.
    if (beyond_own_bounds(search, s, answer_count(search.st), now)) return;
    if (standby_full(search, e.fresh)) return;
    stand_by(search, s, e, now);
}

bool ssdp_policy::standby_full(const ssdp_search& search, bool fresh) const {
    if (standby_.size() < (fresh ? max_standby - max_standby / 4 : max_standby)) return false;
    LOG_DEBUG << "Too many SSDP searches standing by; dropped the search from " << address_text{search.address};
    return true;
}

void ssdp_policy::stand_by(const ssdp_search& search, sender_state& s, episode& e, clock::time_point now) {
    // Its answers' own delay, and at least the time its copies take to
    // come, within its MX.
    const int delay = settings_.answer_delay_ms ? std::max(0, settings_.answer_delay_ms(search.mx)) : 0;
    const int observe = std::min(observe_ms, std::max(0, std::min(search.mx, 10) * 1000 - 500));
    const auto due = now + std::chrono::milliseconds(std::max(delay, observe));
    const auto it = standby_.emplace(std::make_pair(due, ++standing_serial_), standing{search, 0, socket_key(search)});
    e.searches.push_back(it.first);
    ++s.waiting;  // counts against its own bounds as a waiting search
    grown_ = grown_ || standby_.size() > grown_other;
    if (due <= now) settle(it.first, now);  // MX 0: at once
}

void ssdp_policy::end_episode(std::unordered_map<uint64_t, episode>::iterator it, sender_state* s) {
    if (it == episodes_.end()) return;
    for (const standby_map::iterator& search : it->second.searches) {
        standby_.erase(search);
        if (s != nullptr && s->waiting > 0) --s->waiting;
    }
    episodes_.erase(it);
}

void ssdp_policy::settle_standby(clock::time_point now) {
    while (!standby_.empty() && standby_.begin()->first.first <= now) settle(standby_.begin(), now);
}

void ssdp_policy::settle(standby_map::iterator it, clock::time_point now) {
    const ssdp_search search = std::move(it->second.search);
    const auto open = episodes_.find(it->second.socket);
    clock::time_point began = now;
    bool fresh = false;
    if (open != episodes_.end()) {
        episode& e = open->second;
        began = e.began;
        fresh = e.fresh;
        e.searches.erase(std::find(e.searches.begin(), e.searches.end(), it));
        if (e.searches.empty()) episodes_.erase(open);
    }
    standby_.erase(it);
    const int answers = answer_count(search.st);
    // Its sender forgotten (the table full) or held off since: not
    // answered.
    sender_state* s = senders_.find(search.address.ldata);
    if (s == nullptr) return;
    if (s->waiting > 0) --s->waiting;
    if (held_.count(search.address.ldata) != 0) return;
    refill(*s, now);
    // A searcher that sent one datagram is answered as a new sender; a new
    // one that sent more since (copies, other targets) after it, within
    // what new senders get together; a known one as a rare sender.
    const rank r = !fresh ? rank::rare : s->last_search == began ? rank::fresh : rank::fresh_copied;
    if (s->tokens < answers || !room(r, answers, now)) {
        LOG_DEBUG << "No room for the SSDP search from " << address_text{search.address} << " that stood by; dropped";
        return;
    }
    admit(search, *s, r, answers, now);
}

bool ssdp_policy::take_due(clock::time_point now, ssdp_responder& out) {
    while (answer_due(now)) {
        out = pending_.front();
        pending_.pop_front();
        const uint32_t address = out.search().address.ldata;
        sender_state* s = senders_.find(address);
        if (s != nullptr && s->waiting > 0) --s->waiting;
        // Answers to a sender they do not reach would only wait in the
        // kernel for a neighbour that never answers.
        const auto h = held_.find(address);
        if (h == held_.end() || !h->second.unreachable) return true;
    }
    return false;
}

bool ssdp_policy::upkeep(clock::time_point now) {
    settle_standby(now);
    release_held(now);
    end_turns(now);
    forget_idle(now, forget_steps, 0);
    return shrink();
}

ssdp_policy::clock::time_point ssdp_policy::next_event() const {
    auto next = next_release_;
    if (turn_holds_ > 0) next = std::min(next, turn_seen_ + std::chrono::milliseconds(careful_ms));
    if (!pending_.empty()) next = std::min(next, pending_.front().due());
    if (!standby_.empty()) next = std::min(next, standby_.begin()->first.first);
    if (next == clock::time_point::max()) return next;
    // Up to the grid: events due close together are handled together.
    const clock::duration grain = std::chrono::milliseconds(event_grain_ms);
    const clock::duration since = next.time_since_epoch();
    const auto steps =
        since.count() >= 0 ? (since.count() + grain.count() - 1) / grain.count() : since.count() / grain.count();
    return clock::time_point(grain * steps);
}

ssdp_policy::clock::time_point ssdp_policy::own_room_at(pt::ipaddress address, const sender_state& s,
                                                        clock::time_point now) const {
    using namespace std::chrono;
    auto until = now;
    // Room in the queue: when the earliest of its waiting searches is due
    // (the queue is in order of due time).
    if (s.waiting >= settings_.max_pending_per_source) {
        for (const ssdp_responder& r : pending_) {
            if (r.search().address == address) {
                until = std::max(until, r.due());
                break;
            }
        }
    }
    // Half the burst back in its bucket.
    const double half = std::max(1, settings_.answer_burst) / 2.0;
    const double missing = half - s.tokens;
    if (missing > 0) {
        const double rate = settings_.answers_per_second;
        const auto refill = rate > 0 ? duration<double>(missing / rate) : duration<double>(hours(1));
        until = std::max(until, now + duration_cast<clock::duration>(refill));
    }
    return until;
}

ssdp_policy::clock::time_point ssdp_policy::next_turn(int answers, clock::time_point now) const {
    using namespace std::chrono;
    // The time the common bounds take to make room for one more search:
    // its answers at the common rate, and a place in the queue (the waiting
    // searches are due over that time, spread over the places).
    const double rate = settings_.all_answers_per_second;
    duration<double> slot = rate > 0 ? duration<double>(answers / rate) : duration<double>(minutes(1));
    if (!pending_.empty()) {
        slot =
            std::max(slot, duration<double>(pending_.back().due() - now) / std::max(1, settings_.max_pending_searches));
    }
    // After the senders held for their turn now: those of a flood that has
    // ended are let go by now and leave no turn behind.
    return now + duration_cast<clock::duration>(slot * static_cast<double>(turn_holds_ + 1));
}

ssdp_policy::clock::time_point ssdp_policy::repeated_hold_end(sender_state& s, clock::time_point until,
                                                              clock::time_point now, clock::time_point cap) {
    using namespace std::chrono;
    if (until <= now) return until;
    // A sender beyond its bounds again soon after its last hold ended is
    // held twice as long as before, each time: a host that floods on does
    // not pour in every time it is let go.
    const bool again = s.hold_end != clock::time_point() && now - s.hold_end < milliseconds(settings_.quiet_ms);
    s.strikes = again ? std::min(s.strikes + 1, 6) : 0;
    return std::min(now + (until - now) * (1 << s.strikes), cap);
}

void ssdp_policy::unreachable(pt::ipaddress address, clock::time_point now) {
    // The kernel reports each answer it gave up on: those sent before the
    // hold began do not hold the sender again, nor twice as long.
    const auto h = held_.find(address.ldata);
    if (h != held_.end() && h->second.unreachable) return;
    sender_state& s = sender(address, now);
    hold_off(address, repeated_hold_end(s, now + std::chrono::milliseconds(unreachable_ms), now), now,
             hold_reason::unreachable);
}

void ssdp_policy::hold_off(pt::ipaddress sender, clock::time_point until, clock::time_point now, hold_reason why) {
    using namespace std::chrono;
    until = std::min(until, now + milliseconds(max_hold_ms));
    if (until <= now) return;
    const bool unreachable = why == hold_reason::unreachable;
    // Its quiet time starts when the hold ends; a hold that may repeat is
    // the one the next is doubled from.
    sender_state* s = senders_.find(sender.ldata);
    if (s != nullptr) {
        s->last_search = std::max(s->last_search, until);
        if (why != hold_reason::turn) s->hold_end = until;
    }
    // A flood is met (a host beyond its share of the common bounds, copies
    // beyond a control point's, forged senders): the listener is careful
    // for a while. A host beyond its own bounds only is held alone.
    const bool flood = why != hold_reason::own_bounds;
    if (flood) careful_until_ = std::max(careful_until_, now + milliseconds(careful_ms));
    auto it = held_.find(sender.ldata);
    if (it != held_.end()) {
        it->second.unreachable = it->second.unreachable || unreachable;
        it->second.flood = it->second.flood || flood;
        if (until <= it->second.until) return;
        it->second.until = until;
    } else {
        // When full, the hold that would end first makes room.
        while (held_.size() >= max_held && pop_hold_end()) {
        }
        it = held_.emplace(sender.ldata, hold{until}).first;
        it->second.unreachable = unreachable;
        it->second.flood = flood;
        if (unreachable) {
            LOG_VERBOSE << "SSDP answers to " << address_text{sender} << " do not reach it; held off for "
                        << duration_cast<milliseconds>(until - now).count() << " ms";
        } else {
            LOG_VERBOSE << "SSDP searches from " << address_text{sender} << " beyond their share; held off for "
                        << duration_cast<milliseconds>(until - now).count() << " ms";
        }
        propose(it->first, it->second);
        grown_ = grown_ || held_.size() > grown_other;
    }
    if (why == hold_reason::turn) {
        turn_seen_ = now;
        if (!it->second.turn) {
            it->second.turn = true;
            ++turn_holds_;
        }
    }
    hold_ends_.emplace_back(until, sender.ldata);
    std::push_heap(hold_ends_.begin(), hold_ends_.end(), hold_later);
    // Ends of holds that were pushed later again: never more of them than
    // of holds.
    if (hold_ends_.size() > 2 * max_held) {
        hold_ends_.clear();
        for (const auto& h : held_) hold_ends_.emplace_back(h.second.until, h.first);
        std::make_heap(hold_ends_.begin(), hold_ends_.end(), hold_later);
    }
    next_release_ = hold_ends_.front().first;
}

void ssdp_policy::propose(uint32_t address, hold& h) {
    if (h.proposed || proposed_.size() >= max_filter_senders) return;
    h.proposed = true;
    proposed_.push_back(address);
    filter_changed_ = true;
}

void ssdp_policy::end_hold(std::unordered_map<uint32_t, hold>::iterator it) {
    if (it->second.in_filter) filter_changed_ = true;
    if (it->second.turn) --turn_holds_;
    held_.erase(it);
}

bool ssdp_policy::hold_later(const std::pair<clock::time_point, uint32_t>& a,
                             const std::pair<clock::time_point, uint32_t>& b) {
    return a.first > b.first;
}

bool ssdp_policy::pop_hold_end() {
    if (hold_ends_.empty()) return false;
    const auto first = hold_ends_.front();
    std::pop_heap(hold_ends_.begin(), hold_ends_.end(), hold_later);
    hold_ends_.pop_back();
    const auto it = held_.find(first.second);
    if (it != held_.end() && it->second.until == first.first) end_hold(it);
    return true;
}

void ssdp_policy::end_turns(clock::time_point now) {
    if (turn_holds_ == 0 || now < turn_seen_ + std::chrono::milliseconds(careful_ms)) return;
    // Nothing of their flood for a while: the turns are not needed, and a
    // sender refused now waits only for what waits now. (A sender held as
    // unreachable since stays held, no longer for its turn.)
    for (auto it = held_.begin(); it != held_.end();) {
        const auto next = std::next(it);
        if (it->second.turn && it->second.unreachable) {
            it->second.turn = false;
            --turn_holds_;
        } else if (it->second.turn) {
            end_hold(it);
        }
        it = next;
    }
}

void ssdp_policy::release_held(clock::time_point now) {
    if (now < next_release_) return;
    while (!hold_ends_.empty() && hold_ends_.front().first <= now) pop_hold_end();
    next_release_ = hold_ends_.empty() ? clock::time_point::max() : hold_ends_.front().first;
}

std::vector<pt::ipaddress> ssdp_policy::filter_choice() {
    // The senders it held that are still held, and those proposed since:
    // those that sent the most while held first, as many as it may take.
    // The work is that of at most twice max_filter_senders, whatever the
    // number of held senders.
    std::vector<std::pair<long long, uint32_t>> candidates;
    candidates.reserve(dropped_.size() + proposed_.size());
    for (const pt::ipaddress& a : dropped_) {
        const auto it = held_.find(a.ldata);
        if (it != held_.end()) candidates.emplace_back(it->second.read, a.ldata);
    }
    for (uint32_t a : proposed_) {
        const auto it = held_.find(a);
        if (it == held_.end()) continue;
        it->second.proposed = false;
        if (!it->second.in_filter) candidates.emplace_back(it->second.read, a);
    }
    proposed_.clear();
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.size() > max_filter_senders) candidates.resize(max_filter_senders);
    std::vector<pt::ipaddress> senders;
    senders.reserve(candidates.size());
    for (const auto& c : candidates) senders.emplace_back(c.second);
    filter_changed_ = false;
    return senders;
}

void ssdp_policy::filter_took(const std::vector<pt::ipaddress>& chosen, std::size_t leading) {
    // Those it held no more are proposed again once they are read.
    for (const pt::ipaddress& a : dropped_) {
        const auto it = held_.find(a.ldata);
        if (it != held_.end()) it->second.in_filter = false;
    }
    // It takes the first senders (with their neighbours) as far as its
    // room goes; those up to the first it left out are surely dropped, the
    // others are proposed again once they are read.
    const std::size_t taken = std::min(chosen.size(), leading);
    for (std::size_t i = 0; i < taken; ++i) {
        const auto it = held_.find(chosen[i].ldata);
        if (it != held_.end()) it->second.in_filter = true;
    }
    dropped_.assign(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(taken));
}

void ssdp_policy::filter_lost() {
    for (const pt::ipaddress& a : dropped_) {
        const auto it = held_.find(a.ldata);
        if (it != held_.end()) it->second.in_filter = false;
    }
    dropped_.clear();
    // The held senders are dropped as they are read meanwhile, and proposed
    // again.
    filter_changed_ = true;
}

bool ssdp_policy::shrink() {
    if (!grown_) {
        grown_ = senders_.size() > grown_senders;
        return false;
    }
    if (senders_.size() > small_senders || held_.size() > small_other || standby_.size() > small_other ||
        pending_.size() > small_other) {
        return false;
    }
    // Each table built anew at its present size: the room a flood made it
    // take goes back.
    senders_.shrink();
    std::unordered_map<uint32_t, hold>(held_.begin(), held_.end()).swap(held_);
    std::unordered_map<uint64_t, episode>(episodes_.begin(), episodes_.end()).swap(episodes_);
    hold_ends_.shrink_to_fit();
    pending_.shrink_to_fit();
    dropped_.shrink_to_fit();
    proposed_.shrink_to_fit();
    grown_ = false;
    return true;
}

ssdp_policy::sizes ssdp_policy::size() const {
    return {senders_.size(), held_.size(), standby_.size(), pending_.size()};
}

void ssdp_policy::drop_waiting() {
    pending_.clear();
    senders_.for_each([](sender_state& s) { s.waiting = 0; });
}

void ssdp_policy::reset_holds() {
    held_.clear();
    turn_holds_ = 0;
    hold_ends_.clear();
    standby_.clear();
    episodes_.clear();
    next_release_ = clock::time_point::max();
    dropped_.clear();
    proposed_.clear();
    filter_changed_ = false;
}

void ssdp_policy::clear() {
    reset_holds();
    pending_.clear();
    senders_.clear();
}
