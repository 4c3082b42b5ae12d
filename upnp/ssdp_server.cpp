#include "upnp/ssdp_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "http/http_method.h"
#include "http/http_request.h"
#include "http/http_utils.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/socket_lib.h"

namespace {

// The MX value: leading white space, an optional sign and the leading
// digits, clamped to the int range; 0 when there are none.
int read_mx(const std::string& text) {
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

ssdp_server::ssdp_server(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings)
    : pt::thread(false), identity_(identity), settings_(settings), notifier_(identity, settings) {}

ssdp_server::~ssdp_server() {
    signal();
    waitfor();
}

bool ssdp_server::parse_search(const std::string& datagram, ssdp_search& out) {
    http_request request;
    std::size_t at = 0;
    bool first = true;
    std::string line;
    while (at <= datagram.size()) {
        std::size_t end = datagram.find('\n', at);
        if (end == std::string::npos) end = datagram.size();
        line.assign(datagram, at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line.empty() || !request.parse_request_line(line)) return false;
            first = false;
            continue;
        }
        if (line.empty()) break;
        request.parse_header_line(line);
    }
    if (first || request.method != http_method_msearch) return false;
    if (request.get_header("man") != "\"ssdp:discover\"") return false;
    const std::string* mx = request.find_header("mx");
    if (mx == nullptr || mx->empty()) return false;
    const int value = read_mx(*mx);
    if (value < 0) return false;
    out.st = request.get_header("st");
    out.mx = value;
    return true;
}

void ssdp_server::sockopt(int socket) {
    socket_ = socket;
    const int one = 1;
    const int result = ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (result != 0) {
        LOG_ERROR << "Error when configuring reuse on SSDP server socket. Error code= " << errno;
        throw std::runtime_error("SO_REUSEADDR refused: " + format_system_error(errno));
    }
    // Room for the datagrams that come while the listener waits for its
    // turn on a busy processor: beyond net.core.rmem_max only with the
    // right to (the system's default is kept when neither is granted).
    const int room = receive_buffer;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
}

bool ssdp_server::set_up() {
    try {
        pt::ipsvbase::clear();
        socket_ = -1;
        joined_ = false;
        held_.clear();
        hold_ends_.clear();
        standby_.clear();
        standby_due_.clear();
        next_release_ = clock::time_point::max();
        dropped_.clear();
        proposed_.clear();
        kernel_admitted_.reset();
        admitted_.reset();
        filter_changed_ = false;
        filter_refused_ = false;
        filter_next_at_ = clock::time_point();
        bind(pt::ipany, settings_.port);
        poll(-1, 0);  // opens: socket, sockopt, bind
        if (!pt::psockjoingroup(socket_, settings_.group, settings_.interface_address)) {
            const std::string reason = socket_error_text();
            LOG_WARN << "Error when adding multicast membership on SSDP server socket. Error= " << reason;
            throw std::runtime_error(reason);
        }
        joined_ = true;
        // Senders outside the allowed list are dropped by the kernel from
        // now on (those queued meanwhile by the listener).
        check_allowed(true);
        update_filter();
        LOG_INFO << "SSDP server ready. Starting to listen";
        return true;
    } catch (pt::exception* e) {
        LOG_WARN << "Error when setting up SSDP server. Waiting to retry. Error= " << e->get_message().str();
        delete e;
    } catch (const std::exception& e) {
        LOG_WARN << "Error when setting up SSDP server. Waiting to retry. Error= " << e.what();
    }
    close();
    return false;
}

void ssdp_server::execute() {
    pt::set_thread_name("ssdp_server");
    if (get_signaled()) return;
    while (!set_up()) {
        relax(settings_.setup_retry_ms);
        if (get_signaled()) return;
    }
    all_tokens_ = std::max(1, settings_.all_answer_burst);
    all_updated_ = clock::now();
    ready_.store(true);
    notifier_.start();
    while (!get_signaled()) {
        if (reopen_ && !reopen()) {
            relax(settings_.setup_retry_ms);
            continue;
        }
        try {
            if (poll(-1, time_to_next_event(100))) read_datagrams();
            settle_standby(clock::now());
            send_due_answers();
            release_held();
            check_allowed(false);
            update_filter();
        } catch (pt::exception* e) {
            LOG_WARN << "Error on SSDP server socket. Error= " << e->get_message().str();
            delete e;
            relax(100);
        } catch (const std::exception& e) {
            LOG_WARN << "Error on SSDP server socket. Error= " << e.what();
            relax(100);
        }
    }
}

void ssdp_server::cleanup() {
    notifier_.signal();
    notifier_.waitfor();
    pending_.clear();
    senders_.clear();
    held_.clear();
    hold_ends_.clear();
    standby_.clear();
    standby_due_.clear();
    dropped_.clear();
    proposed_.clear();
    if (joined_ && socket_ >= 0 && !pt::psockleavegroup(socket_, settings_.group, settings_.interface_address)) {
        LOG_WARN << "Error when dropping multicast membership on SSDP server socket. Error= " << socket_error_text();
    }
    joined_ = false;
    close();
    socket_ = -1;
    ready_.store(false);
}

bool ssdp_server::reopen() {
    // A new socket answers only once it has read a datagram: the answers
    // waiting are dropped (their searchers search again).
    pending_.clear();
    senders_.for_each([](sender_state& s) { s.waiting = 0; });
    if (joined_ && socket_ >= 0) pt::psockleavegroup(socket_, settings_.group, settings_.interface_address);
    joined_ = false;
    close();
    socket_ = -1;
    reopen_ = false;
    if (!set_up()) reopen_ = true;  // (set_up may also ask for it)
    return !reopen_;
}

bool ssdp_server::read_datagrams() {
    // A flood is read in batches: the due answers, the ends of holds and the
    // filter are looked after between them.
    constexpr int max_read = 256;
    int count = 0;
    while (count < max_read) {
        // A datagram that cannot be read is the socket's error (caught by
        // the loop); anything inside one is only ever dropped.
        const int n = receive_waiting(batch_);
        for (int i = 0; i < n; ++i) {
            handle_datagram(batch_.sender(i), batch_.port(i), batch_.data(i), batch_.length(i));
            // A sender held off now floods on: the kernel drops it soon.
            if (filter_changed_) update_filter();
            // Answers due at once (MX 0) go before the next datagram is
            // handled.
            if (!pending_.empty() && pending_.front().due() <= clock::now()) send_due_answers();
        }
        count += n;
        if (n < batch_.capacity()) break;
    }
    return count > 0;
}

void ssdp_server::handle_datagram(pt::ipaddress sender, int port, const char* data, int length) {
    // Queued before the kernel took the filter, or beyond what it holds.
    const auto held = held_.find(sender.ldata);
    if (held != held_.end()) {
        ++held->second.read;
        // Beyond what the filter held, or read before it took the hold.
        if (!held->second.in_filter) propose(held->first, held->second);
        return;
    }
    ssdp_search search;
    search.address = sender;
    search.port = port;
    try {
        if (!admits(search.address)) return;
        datagram_.assign(data, static_cast<std::size_t>(length));
        if (!parse_search(datagram_, search)) return;
    } catch (const std::exception&) {
        return;
    }
    LOG_VERBOSE << "Processing SSDP M-SEARCH message with ST=" << search.st;
    queue_search(search);
}

void ssdp_server::refill(sender_state& s, clock::time_point now) const {
    const double burst = std::max(1, settings_.answer_burst);
    const double rate = std::max(0, settings_.answers_per_second);
    const double seconds = std::chrono::duration<double>(now - s.updated).count();
    if (seconds > 0) s.tokens = std::min(burst, s.tokens + seconds * rate);
    s.updated = now;
}

void ssdp_server::refill_all(clock::time_point now) {
    const double burst = std::max(1, settings_.all_answer_burst);
    const double rate = std::max(0, settings_.all_answers_per_second);
    const double seconds = std::chrono::duration<double>(now - all_updated_).count();
    if (seconds > 0) all_tokens_ = std::min(burst, all_tokens_ + seconds * rate);
    all_updated_ = now;
}

bool ssdp_server::quiet(const sender_state& s, clock::time_point now) const {
    return s.last_search == clock::time_point::min() ||
           now - s.last_search >= std::chrono::milliseconds(std::max(0, settings_.quiet_ms));
}

ssdp_server::sender_state& ssdp_server::sender(pt::ipaddress address, clock::time_point now) {
    // The senders seen least recently are forgotten once their state is
    // that of a new one (a few at a time, so that the table stays small at
    // a cost that does not grow with it).
    const double burst = std::max(1, settings_.answer_burst);
    for (int i = 0; i < 2; ++i) {
        const auto oldest = senders_.oldest();
        if (oldest.second == nullptr || oldest.first == address.ldata) break;
        sender_state& s = *oldest.second;
        refill(s, now);
        if (s.waiting > 0 || s.tokens < burst || !quiet(s, now) || held_.count(oldest.first) != 0) break;
        senders_.forget_oldest();
    }
    sender_state fresh;
    fresh.tokens = burst;
    fresh.updated = now;
    fresh.last_search = clock::time_point::min();
    sender_state& s = senders_.touch(address.ldata, fresh);
    refill(s, now);
    return s;
}

int ssdp_server::answer_count(const std::string& st) {
    if (st != counted_st_) {
        counted_answers_ = static_cast<int>(ssdp_responder::matches(*identity_, st).size());
        counted_st_ = st;
    }
    return counted_answers_;
}

void ssdp_server::queue_search(const ssdp_search& search) {
    const int answers = answer_count(search.st);
    if (answers == 0) return;
    const auto now = clock::now();
    sender_state* s = &sender(search.address, now);
    const bool is_quiet = quiet(*s, now);
    const bool modest = is_quiet || now - s->last_search >= std::chrono::milliseconds(modest_gap_ms);
    s->last_search = std::max(s->last_search, now);

    // A search from the socket of a search that stands by: a copy of it
    // (control points send a search two or three times), or beyond that a
    // flood, whose standing search is dropped and which is held off.
    const uint64_t key = standby_key(search);
    const auto standing_due = standby_due_.find(key);
    if (standing_due != standby_due_.end()) {
        const auto it = standby_.find({standing_due->second, key});
        if (it->first.first <= now) {
            settle(it, now);  // due already: settled before this one
        } else if (++it->second.copies <= standby_copies) {
            return;
        } else {
            standby_.erase(it);
            standby_due_.erase(standing_due);
            if (s->waiting > 0) --s->waiting;
            LOG_DEBUG << "SSDP searches from " << pt::iptostring(search.address).str()
                      << " come faster than a control point's; dropped the one standing by";
            hold_off(search.address, next_turn(answers, now), now);
            return;
        }
    }

    // The sender's own bounds, which repeats count against too.
    if (s->waiting >= settings_.max_pending_per_source) {
        LOG_DEBUG << "Too many SSDP searches from " << pt::iptostring(search.address).str() << " waiting; dropped one";
        hold_off(search.address, own_hold_end(search.address, *s, now), now);
        return;
    }
    if (s->tokens < answers) {
        LOG_DEBUG << "SSDP searches from " << pt::iptostring(search.address).str()
                  << " beyond their answer rate; dropped one";
        hold_off(search.address, own_hold_end(search.address, *s, now), now);
        return;
    }
    if (s->waiting > 0) {
        for (const ssdp_responder& r : pending_) {
            const ssdp_search& w = r.search();
            if (w.address == search.address && w.port == search.port && w.st == search.st) {
                s->tokens -= answers;
                LOG_DEBUG << "SSDP search from " << pt::iptostring(search.address).str()
                          << " repeats a waiting one; dropped";
                return;
            }
        }
    }

    // The common bounds: their last quarter only for quiet senders.
    const int places = std::max(1, settings_.max_pending_searches);
    const bool queue_full = static_cast<int>(pending_.size()) >= (is_quiet ? places : places - places / 4);
    refill_all(now);
    const double reserve = is_quiet ? 0.0 : std::max(1, settings_.all_answer_burst) / 4.0;
    const bool room = !queue_full && all_tokens_ - answers >= reserve;
    if (!room) careful_until_ = now + std::chrono::milliseconds(careful_ms);
    // While the common bounds refuse searches, those of modest senders
    // stand by: the first search of a forged sender looks like a quiet
    // searcher's, but its copies give it away before its time comes.
    if (modest && now < careful_until_) {
        stand_by(search, *s, now);
        return;
    }
    if (!room) {
        LOG_DEBUG << (queue_full ? "Too many SSDP searches waiting" : "SSDP answers beyond what all senders may get")
                  << "; dropped the search from " << pt::iptostring(search.address).str();
        if (!is_quiet) hold_off(search.address, next_turn(answers, now), now);
        return;
    }

    s->tokens -= answers;
    all_tokens_ -= answers;
    ++s->waiting;
    const int delay = settings_.answer_delay_ms ? std::max(0, settings_.answer_delay_ms(search.mx)) : 0;
    const auto due = now + std::chrono::milliseconds(delay);
    // Kept in order of due time.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), due,
                               [](clock::time_point t, const ssdp_responder& r) { return t < r.due(); });
    pending_.insert(at, ssdp_responder(search, due, is_quiet));
}

uint64_t ssdp_server::standby_key(const ssdp_search& search) {
    return static_cast<uint64_t>(search.address.ldata) << 16 | static_cast<uint16_t>(search.port);
}

void ssdp_server::stand_by(const ssdp_search& search, sender_state& s, clock::time_point now) {
    if (standby_.size() >= max_standby) {
        LOG_DEBUG << "Too many SSDP searches standing by; dropped the search from "
                  << pt::iptostring(search.address).str();
        return;
    }
    // Its answers' own delay, and at least the time its copies take to
    // come, within its MX.
    const int delay = settings_.answer_delay_ms ? std::max(0, settings_.answer_delay_ms(search.mx)) : 0;
    const int observe = std::min(observe_ms, std::max(0, std::min(search.mx, 10) * 1000 - 500));
    const auto due = now + std::chrono::milliseconds(std::max(delay, observe));
    const uint64_t key = standby_key(search);
    standby_.emplace(std::make_pair(due, key), standing{search, 0});
    standby_due_[key] = due;
    ++s.waiting;  // counts against its own bounds as a waiting search
}

void ssdp_server::settle_standby(clock::time_point now) {
    while (!standby_.empty() && standby_.begin()->first.first <= now) settle(standby_.begin(), now);
}

void ssdp_server::settle(std::map<std::pair<clock::time_point, uint64_t>, standing>::iterator it,
                         clock::time_point now) {
    const ssdp_search search = std::move(it->second.search);
    standby_due_.erase(it->first.second);
    standby_.erase(it);
    const int answers = answer_count(search.st);
    // Its sender forgotten (the table full) or held off since: not
    // answered.
    sender_state* s = senders_.find(search.address.ldata);
    if (s == nullptr) return;
    if (s->waiting > 0) --s->waiting;
    if (held_.count(search.address.ldata) != 0) return;
    refill(*s, now);
    refill_all(now);
    // A modest sender that waited may take the whole of the common bounds.
    if (static_cast<int>(pending_.size()) >= std::max(1, settings_.max_pending_searches) || all_tokens_ < answers ||
        s->tokens < answers) {
        LOG_DEBUG << "No room for the SSDP search from " << pt::iptostring(search.address).str()
                  << " that stood by; dropped";
        return;
    }
    s->tokens -= answers;
    all_tokens_ -= answers;
    ++s->waiting;
    auto at = std::upper_bound(pending_.begin(), pending_.end(), now,
                               [](clock::time_point t, const ssdp_responder& r) { return t < r.due(); });
    pending_.insert(at, ssdp_responder(search, now, true));
}

void ssdp_server::send_due_answers() {
    const auto now = clock::now();
    while (!pending_.empty() && pending_.front().due() <= now) {
        const ssdp_responder r = pending_.front();
        pending_.pop_front();
        sender_state* s = senders_.find(r.search().address.ldata);
        if (s != nullptr && s->waiting > 0) --s->waiting;
        if (!r.quiet() && send_buffer_crowded()) {
            dropped_answers_ += static_cast<long long>(ssdp_responder::matches(*identity_, r.search().st).size());
            drop_reason_ = "the rest of the socket's send buffer is kept for quiet searchers";
            continue;
        }
        std::string reason;
        const int dropped = r.send(*this, *identity_, settings_.max_age, reason);
        if (dropped > 0) {
            dropped_answers_ += dropped;
            drop_reason_ = reason;
        }
    }
    report_dropped_answers();
}

bool ssdp_server::send_buffer_crowded() const {
    int queued = 0, size = 0;
    if (socket_ < 0 || !pt::psocksendqueue(socket_, queued, size)) return false;
    return queued >= size - size / 4;
}

void ssdp_server::report_dropped_answers() {
    if (dropped_answers_ == 0) return;
    const auto now = clock::now();
    if (now < drop_report_at_) return;
    LOG_WARN << "Dropped " << dropped_answers_
             << " SSDP answers that could not be sent at once. Last reason= " << drop_reason_;
    dropped_answers_ = 0;
    drop_report_at_ = now + std::chrono::milliseconds(drop_report_ms);
}

int ssdp_server::time_to_next_event(int limit) const {
    const auto now = clock::now();
    auto next = now + std::chrono::milliseconds(limit);
    if (!pending_.empty()) next = std::min(next, pending_.front().due());
    if (!standby_.empty()) next = std::min(next, standby_.begin()->first.first);
    next = std::min(next, next_release_);
    if (filter_changed_ && filter_refused_) next = std::min(next, filter_retry_at_);
    if (filter_changed_ && !filter_refused_) next = std::min(next, filter_next_at_);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, limit));
}

ssdp_server::clock::time_point ssdp_server::own_room_at(pt::ipaddress address, const sender_state& s,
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

ssdp_server::clock::time_point ssdp_server::next_turn(int answers, clock::time_point now) {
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
    common_turn_ = std::max(common_turn_, now) + duration_cast<clock::duration>(slot);
    return common_turn_;
}

ssdp_server::clock::time_point ssdp_server::own_hold_end(pt::ipaddress address, sender_state& s,
                                                         clock::time_point now) {
    using namespace std::chrono;
    auto until = own_room_at(address, s, now);
    if (until <= now) return until;
    // A sender beyond its bounds again soon after its last hold ended is
    // held twice as long as before, each time: a host that floods on does
    // not pour in every time it is let go.
    const bool again = s.hold_end != clock::time_point() && now - s.hold_end < milliseconds(settings_.quiet_ms);
    s.strikes = again ? std::min(s.strikes + 1, 6) : 0;
    until = now + (until - now) * (1 << s.strikes);
    until = std::min(until, now + minutes(1));
    s.hold_end = until;
    return until;
}

void ssdp_server::hold_off(pt::ipaddress sender, clock::time_point until, clock::time_point now) {
    using namespace std::chrono;
    until = std::min(until, now + minutes(1));
    if (until <= now) return;
    // Its quiet time starts when the hold ends.
    sender_state* s = senders_.find(sender.ldata);
    if (s != nullptr) s->last_search = std::max(s->last_search, until);
    // A host beyond its share: the listener is careful for a while.
    careful_until_ = std::max(careful_until_, now + milliseconds(careful_ms));
    auto it = held_.find(sender.ldata);
    if (it != held_.end()) {
        if (until <= it->second.until) return;
        it->second.until = until;
    } else {
        // When full, the hold that would end first makes room.
        while (held_.size() >= max_held && pop_hold_end()) {
        }
        it = held_.emplace(sender.ldata, hold{until}).first;
        LOG_VERBOSE << "SSDP searches from " << pt::iptostring(sender).str() << " beyond their share; held off for "
                    << duration_cast<milliseconds>(until - now).count() << " ms";
        propose(it->first, it->second);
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

void ssdp_server::propose(uint32_t address, hold& h) {
    if (h.proposed || proposed_.size() >= max_filter_senders) return;
    h.proposed = true;
    proposed_.push_back(address);
    filter_changed_ = true;
}

void ssdp_server::end_hold(std::unordered_map<uint32_t, hold>::iterator it) {
    if (it->second.in_filter) filter_changed_ = true;
    held_.erase(it);
}

bool ssdp_server::hold_later(const std::pair<clock::time_point, uint32_t>& a,
                             const std::pair<clock::time_point, uint32_t>& b) {
    return a.first > b.first;
}

bool ssdp_server::pop_hold_end() {
    if (hold_ends_.empty()) return false;
    const auto first = hold_ends_.front();
    std::pop_heap(hold_ends_.begin(), hold_ends_.end(), hold_later);
    hold_ends_.pop_back();
    const auto it = held_.find(first.second);
    if (it != held_.end() && it->second.until == first.first) end_hold(it);
    return true;
}

void ssdp_server::release_held() {
    const auto now = clock::now();
    if (now < next_release_) return;
    while (!hold_ends_.empty() && hold_ends_.front().first <= now) pop_hold_end();
    next_release_ = hold_ends_.empty() ? clock::time_point::max() : hold_ends_.front().first;
}

void ssdp_server::update_filter() {
    if (!filter_changed_ || socket_ < 0) return;
    const auto now = clock::now();
    if (filter_refused_ && now < filter_retry_at_) return;
    if (now < filter_next_at_) return;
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
    // Choosing costs as building does: the next upkeep waits as long
    // whether or not the senders changed (else a held sender beyond the
    // filter's room would have them chosen again at each of its datagrams).
    const auto pace = [&](clock::time_point done) {
        filter_next_at_ = done + std::max<clock::duration>(std::chrono::milliseconds(filter_batch_ms),
                                                           (done - now) * filter_cost_share);
    };
    if (senders == dropped_ && admitted_ == kernel_admitted_ && !filter_refused_) {
        pace(clock::now());
        return;
    }
    // Those it held no more are proposed again once they are read.
    for (const pt::ipaddress& a : dropped_) {
        const auto it = held_.find(a.ldata);
        if (it != held_.end()) it->second.in_filter = false;
    }
    bool cleared = false;
    std::size_t leading = 0;
    const bool attached = pt::psockfiltersenders(socket_, admitted_, senders, &cleared, nullptr, &leading);
    pace(clock::now());
    if (attached) {
        if (filter_refused_) LOG_INFO << "The SSDP socket takes its sender filter again";
        filter_refused_ = false;
        // It takes the first senders (with their neighbours) as far as its
        // room goes; those up to the first it left out are surely dropped,
        // the others are proposed again once they are read.
        for (std::size_t i = 0; i < senders.size() && i < leading; ++i) {
            const auto it = held_.find(senders[i].ldata);
            if (it != held_.end()) it->second.in_filter = true;
        }
        senders.resize(std::min(senders.size(), leading));
        dropped_ = std::move(senders);
        kernel_admitted_ = admitted_;
        return;
    }
    const std::string reason = socket_error_text();
    dropped_.clear();
    kernel_admitted_.reset();
    if (!cleared) {
        // Only a new socket is sure to drop nobody.
        LOG_WARN << "The SSDP socket kept a sender filter it could not remove. Error= " << reason
                 << "; opening the socket again";
        reopen_ = true;
        return;
    }
    // The listener drops the held senders as it reads them meanwhile, and
    // proposes them again.
    if (!filter_refused_) LOG_WARN << "The SSDP socket refused its sender filter. Error= " << reason;
    filter_refused_ = true;
    filter_changed_ = true;
    filter_retry_at_ = clock::now() + std::chrono::milliseconds(filter_retry_ms);
}

bool ssdp_server::admits(pt::ipaddress sender) const {
    if (settings_.allowed_sets) return !listener_sets_ || listener_admitted_.contains(sender);
    return !settings_.is_allowed || settings_.is_allowed(sender);
}

void ssdp_server::check_allowed(bool force) {
    if (!settings_.allowed_sets) return;
    const auto now = clock::now();
    if (!force && now < allowed_check_at_) return;
    allowed_check_at_ = now + std::chrono::milliseconds(std::max(1, settings_.allowed_check_ms));
    std::optional<std::vector<pt::ipmask>> sets = settings_.allowed_sets();
    // The listener's own check takes every set, however many.
    if (sets != listener_sets_) {
        listener_admitted_ = sets ? ipmask_set(*sets) : ipmask_set();
        listener_sets_ = sets;
    }
    const bool too_many = sets && sets->size() > static_cast<std::size_t>(pt::max_admitted_sets);
    if (too_many) {
        if (!too_many_sets_) {
            LOG_WARN << "The UPnP allowed-address list makes " << sets->size() << " address sets, more than the "
                     << pt::max_admitted_sets
                     << " the SSDP socket's filter takes; senders outside it are dropped as they are read";
        }
        sets.reset();
    }
    too_many_sets_ = too_many;
    if (sets != admitted_) {
        admitted_ = std::move(sets);
        filter_changed_ = true;
    }
}
