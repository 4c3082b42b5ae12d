#include "http/head_collector.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "http/body_admission.h"
#include "http/body_budget.h"
#include "http/descriptor_reserve.h"
#include "http/http_request.h"
#include "http/http_server_settings.h"
#include "http/http_socket.h"
#include "http/spilled_body.h"
#include "runtime/estream.h"

namespace {

// Listeners are told apart from connections by this bit of the event data.
constexpr uint64_t listener_bit = uint64_t(1) << 63;

// An eighth of the descriptor limit (at least 16): the most that unfinished
// heads of one server may hold.
std::size_t descriptor_share() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return std::max<std::size_t>(16, static_cast<std::size_t>(r.rlim_cur / 8));
}

// The words (runs of bytes other than spaces) in [from, to), counted up to
// four.
int words(const std::string& b, std::size_t from, std::size_t to) {
    int count = 0;
    bool in_word = false;
    for (std::size_t i = from; i < to && count < 4; ++i) {
        const bool space = b[i] == ' ';
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

// What the log says of a body refused for want of room other than the
// disk budget's.
const char* const no_memory = "no memory for a request body";
const char* const no_file = "no temporary file for a request body";
const char* const no_write = "a request body that its temporary file could not take";
const char* const no_watch = "a request body whose connection could not be watched";

}  // namespace

head_collector::head_collector(const http_server_settings& settings, int shares)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      capacity_(std::max<std::size_t>(
          1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, settings.max_unfinished_heads)),
                                   descriptor_share()) /
                 static_cast<std::size_t>(std::max(1, shares)))),
      receive_timeout_ms_(settings.receive_timeout_ms),
      head_timeout_ms_(settings.head_timeout_ms),
      floor_bytes_per_second_(std::max<int64_t>(0, settings.body_floor_bytes_per_second)),
      floor_window_ms_(std::max(0, settings.body_floor_window_ms)),
      spill_budget_(settings.spilled_bodies),
      collect_budget_(settings.collected_bodies),
      pace_bytes_per_second_(settings.body_pace_bytes_per_second),
      pace_grace_ms_(std::max(0, settings.body_pace_grace_ms)),
      room_wait_ms_(settings.body_room_wait_ms),
      spill_folder_(settings.spill_folder),
      block_(body_block_bytes),
      floor_text_("the body of this request came slower than " + std::to_string(floor_bytes_per_second_) +
                  " bytes a second; please send it again"),
      gave_room_text_("the body of this request came slower than " +
                      std::to_string(std::max<int64_t>(0, settings.body_pace_bytes_per_second)) +
                      " bytes a second while another upload waited for its room; please send it again"),
      crowded_text_(
          "the body of this request had not come while the server had no room for more connections; "
          "please send it again") {
    const http_limits& l = settings.limits;
    // A head within the limits is never longer: the request line, the
    // headers with their separators and white space, the empty lines first.
    max_head_bytes_ = static_cast<std::size_t>(l.max_request_line) + static_cast<std::size_t>(l.max_header_bytes) +
                      64 * static_cast<std::size_t>(l.max_header_count) +
                      2 * static_cast<std::size_t>(l.max_empty_lines) + 4;
}

head_collector::~head_collector() {
    while (!order_.empty()) close_entry(order_.begin());
    if (epoll_ >= 0) ::close(epoll_);
}

namespace {

// A listener in an epoll set: a new connection wakes one of the sets that
// watch it, not every accept thread.
bool add_listener(int epoll, int fd, std::size_t index) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = listener_bit | static_cast<uint64_t>(index);
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

}  // namespace

void head_collector::watch_listener(int fd) {
    if (epoll_ < 0 || fd < 0) return;
    if (add_listener(epoll_, fd, listeners_.size())) listeners_.push_back(fd);
}

void head_collector::set_listener_events(bool on) {
    // An exclusive entry cannot be modified: it leaves the set and comes back.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (on)
            add_listener(epoll_, listeners_[i], i);
        else
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listeners_[i], nullptr);
    }
}

void head_collector::pause_listeners(clock::time_point until) {
    paused_until_ = until;
    if (!listeners_paused_) set_listener_events(false);
    listeners_paused_ = true;
}

void head_collector::wait(int ms, bool& listener_ready, std::vector<int>& ready) {
    listener_ready = false;
    ready.clear();
    turn_left_ = body_turn_bytes;
    if (listeners_paused_) {
        const auto now = clock::now();
        if (now >= paused_until_) {
            set_listener_events(true);
            listeners_paused_ = false;
        } else {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(paused_until_ - now).count() + 1;
            ms = static_cast<int>(std::min<int64_t>(ms, left));
        }
    }
    if (epoll_ < 0) {
        // No epoll set: the listeners are tried every 10 ms, and each
        // connection goes to a worker with what came with it.
        ::usleep(static_cast<useconds_t>(std::min(ms, 10)) * 1000);
        listener_ready = !listeners_paused_;
        return;
    }
    epoll_event events[256];
    const int n = ::epoll_wait(epoll_, events, 256, ms);
    for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 & listener_bit) {
            listener_ready = true;
        } else {
            ready.push_back(static_cast<int>(events[i].data.u64));
        }
    }
    if (!ready.empty()) std::rotate(ready.begin(), ready.begin() + (turn_++ % ready.size()), ready.end());
}

head_collector::outcome head_collector::add(std::unique_ptr<http_socket>& socket, bool& dropped_oldest) {
    dropped_oldest = false;
    entry e;
    e.last_byte = clock::now();
    e.socket = std::move(socket);
    e.client = e.socket->get_ip().ldata;
    const outcome first = receive(e);
    if (first != outcome::waiting || epoll_ < 0) {
        // Without an epoll set the worker reads the head itself, as it can.
        socket = std::move(e.socket);
        return first == outcome::gone ? outcome::gone : outcome::complete;
    }
    if (order_.size() >= capacity_) dropped_oldest = drop_oldest();
    if (!keep(e, true)) {
        socket = std::move(e.socket);
        return outcome::complete;
    }
    return outcome::waiting;
}

head_collector::outcome head_collector::collect_body(std::unique_ptr<http_socket>& socket, const announced_body& body,
                                                     bool& dropped_oldest) {
    dropped_oldest = false;
    entry e;
    e.last_byte = clock::now();
    e.socket = std::move(socket);
    e.client = e.socket->get_ip().ldata;
    e.body = true;
    e.body_start = body.head_bytes;
    e.body_end = body.head_bytes + static_cast<std::size_t>(body.length);
    e.expects_continue = body.expects_continue;
    e.arrival = arrivals_++;
    if (epoll_ < 0) {
        refuse_body(*e.socket, e, no_watch);
        socket = std::move(e.socket);
        return outcome::body_complete;
    }
    // Where the body goes, and its room, are settled now, before a byte of
    // it is read and before a client that waits is told to continue: every
    // refusal comes before the body, and a body told to continue is served.
    if (body.length > body_budget::small_body_bytes) {
        const body_budget::shortfall lack = spill_budget_->short_of(body.length, e.client);
        // Its own address holding its share: the room it lacks is its own
        // uploads', and it is told to come back at once.
        // While uploads wait for room, a new one takes its place behind
        // them (settle_waiting): only they have room given up for them.
        const bool room = lack.client == 0 &&
                          (lack.total == 0 || (room_waiting_ == 0 && make_room(e.client, body.length, e.last_byte)));
        if (!room) {
            if (lack.client > 0 || room_wait_ms_ <= 0 || body.length > spill_budget_->capacity()) {
                refuse_body(*e.socket, e, http_request::over_budget);
                socket = std::move(e.socket);
                return outcome::body_complete;
            }
            // Waits for the room that bodies give back (settle_waiting),
            // unread.
            if (!room_for_connection(dropped_oldest)) {
                refuse_body(*e.socket, e, http_request::over_budget);
                socket = std::move(e.socket);
                return outcome::body_complete;
            }
            e.room_wait = true;
            e.room_deadline = e.last_byte + std::chrono::milliseconds(room_wait_ms_);
            keep(e, false);
            ++room_waiting_;
            return outcome::waiting;
        }
    }
    return admit(std::move(e), socket, dropped_oldest);
}

head_collector::outcome head_collector::admit(entry&& admitted, std::unique_ptr<http_socket>& socket,
                                              bool& dropped_oldest) {
    entry e = std::move(admitted);
    // The floor rate and the pace count from here.
    e.admitted = e.window_start = e.last_byte = clock::now();
    e.window_from = 0;
    std::string reason = http_request::over_budget;
    if (!room_for_connection(dropped_oldest) || !settle_body(e, dropped_oldest, reason)) {
        refuse_body(*e.socket, e, reason);
        socket = std::move(e.socket);
        return outcome::body_complete;
    }
    if (!keep(e, true)) {
        refuse_body(*e.socket, e, no_watch);
        socket = std::move(e.socket);
        return outcome::body_complete;
    }
    const int fd = order_.back().socket->get_handle();
    entry& kept = order_.back();
    if (kept.expects_continue && body_got(kept) < kept.body_end - kept.body_start) {
        kept.socket->send_continue();
        kept.continued = true;
    }
    const outcome first = receive_body(kept);
    if (first == outcome::body_complete) socket = take(fd);
    if (first == outcome::gone) close_entry(by_fd_[fd]);
    return first;
}

bool head_collector::room_for_connection(bool& dropped_oldest) {
    if (order_.size() < capacity_) return true;
    if (!drop_oldest()) return false;
    dropped_oldest = true;
    return true;
}

bool head_collector::settle_body(entry& e, bool& dropped_oldest, std::string& reason) {
    http_socket& s = *e.socket;
    const std::size_t length = e.body_end - e.body_start;
    if (static_cast<int64_t>(length) <= body_budget::small_body_bytes) {
        // The in-memory buffer: the room for all of it, set aside once,
        // the bytes read straight into it.
        try {
            s.reserve_kept(e.body_end);
        } catch (const std::bad_alloc&) {
            reason = no_memory;
            return false;
        }
        return true;
    }
    // In memory while the collecting budget has room for all of it (no
    // file to make, write and read back), else in a temporary file; its
    // whole length reserved in the disk budget either way.
    std::unique_ptr<spilled_body> file =
        spilled_body::keep_in_memory(spill_budget_, e.client, collect_budget_, static_cast<int64_t>(length));
    if (!file) {
        file = spilled_body::open(spill_folder_, spill_budget_, e.client);
        // Waiting bodies leave the descriptors kept for the rest of the
        // process, as waiting connections do: a waiting connection that
        // may go (of the address with the most) gives its own up.
        if (file && descriptor_reserve::within_reserve(file->descriptor())) {
            file.reset();
            if (drop_oldest()) {
                dropped_oldest = true;
                file = spilled_body::open(spill_folder_, spill_budget_, e.client);
            }
            if (file && descriptor_reserve::within_reserve(file->descriptor())) {
                reason = std::string(no_file) + " (only the descriptors kept for the rest of the process are left)";
                return false;
            }
        }
        if (!file) {
            reason = std::string(no_file) + " (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (!file->reserve(static_cast<int64_t>(length))) {
        reason = http_request::over_budget;
        return false;
    }
    // The bytes that came with the head go first, the rest as it comes.
    const std::size_t got = std::min(s.received().size() - std::min(s.received().size(), e.body_start), length);
    if (got > 0 && !file->append(s.received().data() + e.body_start, got)) {
        reason = std::string(no_write) + " (" + std::strerror(errno) + ")";
        return false;
    }
    s.truncate_kept(e.body_start);
    s.keep_spilled(std::move(file));
    return true;
}

std::vector<std::unique_ptr<http_socket>> head_collector::settle_waiting(clock::time_point now) {
    std::vector<std::unique_ptr<http_socket>> out;
    if (room_waiting_ == 0) return out;
    // Room comes back as bodies go, or as they fall behind the pace: looked
    // for at once when the budget holds less than at the last look, else
    // every settle_interval_ms (whatever the number waiting, a turn stays
    // short), and at a deadline.
    const int64_t in_use = spill_budget_->in_use();
    const bool deadline = std::any_of(order_.begin(), order_.end(),
                                      [&](const entry& e) { return e.room_wait && now >= e.room_deadline; });
    if (!deadline && in_use >= settled_in_use_ && now - settled_at_ < std::chrono::milliseconds(settle_interval_ms)) {
        return out;
    }
    settled_at_ = now;
    // The uploads of the address that holds least go first, then the
    // earliest.
    struct waiter {
        bool cut;  // its address had a body cut for room lately
        int64_t held;
        std::size_t arrival;
        int fd;
    };
    forget_cuts(now);
    std::vector<waiter> waiting;
    for (const entry& e : order_) {
        if (e.room_wait) {
            waiting.push_back({cut_until_.count(e.client) > 0, spill_budget_->in_use_by(e.client), e.arrival,
                               e.socket->get_handle()});
        }
    }
    std::sort(waiting.begin(), waiting.end(), [](const waiter& a, const waiter& b) {
        if (a.cut != b.cut) return !a.cut;
        return a.held != b.held ? a.held < b.held : a.arrival < b.arrival;
    });
    for (const waiter& w : waiting) {
        auto found = by_fd_.find(w.fd);
        if (found == by_fd_.end() || !found->second->room_wait) continue;  // closed to make room meanwhile
        entry_list::iterator it = found->second;
        const int64_t length = static_cast<int64_t>(it->body_end - it->body_start);
        const body_budget::shortfall lack = spill_budget_->short_of(length, it->client);
        const bool room = lack.client == 0 && (lack.total == 0 || make_room(it->client, length, now));
        if (!room && now < it->room_deadline) continue;
        forget(it);
        entry e = std::move(*it);
        order_.erase(it);
        e.room_wait = false;
        std::unique_ptr<http_socket> socket;
        if (!room) {
            refuse_body(*e.socket, e, http_request::over_budget);
            out.push_back(std::move(e.socket));
            continue;
        }
        bool dropped = false;
        if (admit(std::move(e), socket, dropped) == outcome::body_complete) out.push_back(std::move(socket));
    }
    settled_in_use_ = spill_budget_->in_use();
    return out;
}

void head_collector::forget_cuts(clock::time_point now) {
    for (auto it = cut_until_.begin(); it != cut_until_.end();) {
        it = now >= it->second ? cut_until_.erase(it) : std::next(it);
    }
}

bool head_collector::behind_pace(const entry& e, clock::time_point now) const {
    if (pace_bytes_per_second_ <= 0 || !e.body || e.room_wait) return false;
    const int64_t over =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - e.admitted).count() - pace_grace_ms_;
    if (over <= 0) return false;
    return static_cast<int64_t>(body_got(e)) < pace_bytes_per_second_ * over / 1000;
}

bool head_collector::may_drop(const entry& e, clock::time_point now) const {
    if (!e.body || e.room_wait) return true;
    // A body told to continue is a promise; one that comes at its pace
    // is served. One that has sent nothing is as good as a head.
    return !e.continued && (body_got(e) == 0 || behind_pace(e, now));
}

bool head_collector::make_room(uint32_t client, int64_t bytes, clock::time_point now) {
    if (pace_bytes_per_second_ <= 0) return false;
    // An address whose body gave its room up lately takes only room that
    // is free: hosts that hold room they do not use cannot cut each other's
    // bodies in turn, keeping every body in its grace.
    auto cut = cut_until_.find(client);
    if (cut != cut_until_.end() && now < cut->second) return false;
    if (cut_until_.size() > 1024) forget_cuts(now);
    // The bodies of other addresses that fall behind the pace, in the
    // order they give their room up.
    struct candidate {
        bool sent;
        int64_t band;
        int64_t held;
        clock::time_point admitted;
        int fd;
        int64_t reserved;
    };
    std::vector<candidate> candidates;
    std::unordered_map<uint32_t, int64_t> held;
    int64_t could_free = 0;
    for (const entry& e : order_) {
        if (!e.body || e.room_wait || e.client == client || e.socket->spilled() == nullptr) continue;
        if (!behind_pace(e, now)) continue;
        auto h = held.find(e.client);
        if (h == held.end()) h = held.emplace(e.client, spill_budget_->in_use_by(e.client)).first;
        const int64_t got = static_cast<int64_t>(body_got(e));
        const int64_t age_ms =
            std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(now - e.admitted).count());
        const int64_t band = std::min<int64_t>(16, got * 1000 / age_ms * 16 / pace_bytes_per_second_);
        const int64_t reserved = static_cast<int64_t>(e.body_end - e.body_start);
        candidates.push_back({got > 0, band, h->second, e.admitted, e.socket->get_handle(), reserved});
        could_free += reserved;
    }
    // Nobody gives room up for an upload that would not fit after all.
    if (could_free < spill_budget_->short_of(bytes, client).total) return false;
    std::sort(candidates.begin(), candidates.end(), [](const candidate& a, const candidate& b) {
        if (a.sent != b.sent) return !a.sent;
        if (a.band != b.band) return a.band < b.band;
        if (a.held != b.held) return a.held > b.held;
        return a.admitted < b.admitted;
    });
    for (const candidate& c : candidates) {
        const body_budget::shortfall lack = spill_budget_->short_of(bytes, client);
        if (lack.total == 0 && lack.client == 0) return true;
        auto found = by_fd_.find(c.fd);
        if (found == by_fd_.end()) continue;
        cut_until_[found->second->client] = now + std::chrono::milliseconds(cut_memory_ms);
        refuse_slow_body(found->second, gave_room_text_);
        ++gave_room_;
    }
    const body_budget::shortfall lack = spill_budget_->short_of(bytes, client);
    return lack.total == 0 && lack.client == 0;
}

bool head_collector::keep(entry& e, bool watch) {
    const int fd = e.socket->get_handle();
    if (watch) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.u64 = static_cast<uint64_t>(fd);
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    }
    ++per_client_[e.client];
    order_.push_back(std::move(e));
    by_fd_[fd] = std::prev(order_.end());
    return true;
}

head_collector::outcome head_collector::receive(entry& e) {
    http_socket& s = *e.socket;
    const int fd = s.get_handle();
    if (fd < 0) return outcome::gone;
    char block[4096];
    for (;;) {
        const std::size_t have = s.received().size();
        if (have >= max_head_bytes_) return outcome::complete;  // the worker refuses it
        const std::size_t want = std::min(sizeof block, max_head_bytes_ - have);
        const ssize_t n = ::recv(fd, block, want, MSG_DONTWAIT);
        if (n > 0) {
            s.keep_received(block, static_cast<std::size_t>(n), static_cast<std::size_t>(n) < want);
            e.last_byte = clock::now();
            if (head_complete(s.received(), e.scan)) {
                s.set_head_bytes(e.scan.end);
                return outcome::complete;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return outcome::waiting;
        // The client closed (or the connection failed) before its head was
        // whole: nothing of it is carried out, and nothing answered.
        if (!s.received().empty()) ++cut_short_;
        return outcome::gone;
    }
}

std::size_t head_collector::body_got(const entry& e) {
    const http_socket& s = *e.socket;
    const std::size_t total = e.body_end - e.body_start;
    const spilled_body* file = s.spilled();
    if (file != nullptr) return std::min(file->size(), total);
    return s.received().size() > e.body_start ? std::min(s.received().size() - e.body_start, total) : 0;
}

head_collector::outcome head_collector::receive_body(entry& e) {
    http_socket& s = *e.socket;
    const std::size_t total = e.body_end - e.body_start;
    spilled_body* const file = s.spilled();
    // At most one slice a turn, and what is left of the turn's allowance
    // for all bodies: the accept thread goes round every connection that
    // has bytes waiting (epoll reports this one again while it has more),
    // so that a fast upload never holds up the others, nor a page asked for
    // meanwhile.
    std::size_t slice = std::min(body_slice_bytes, turn_left_);
    for (;;) {
        const std::size_t got = body_got(e);
        if (got >= total) return outcome::body_complete;
        if (slice == 0) return outcome::waiting;
        // Straight into where the bytes stay: the room set aside after the
        // head, or the file (through one block of this thread).
        const std::size_t want = std::min({slice, total - got, file != nullptr ? block_.size() : SIZE_MAX});
        ssize_t n = 0;
        if (file != nullptr) {
            n = ::recv(s.get_handle(), block_.data(), want, MSG_DONTWAIT);
            if (n > 0) {
                s.set_emptied(static_cast<std::size_t>(n) < want);
                if (!file->append(block_.data(), static_cast<std::size_t>(n))) {
                    // Its room was reserved: only the system refuses (the
                    // disk is full, the file system failed).
                    refuse_body(s, e, std::string(no_write) + " (" + std::strerror(errno) + ")");
                    return outcome::body_complete;
                }
            }
        } else {
            n = s.receive_onto_kept(want);
        }
        if (n > 0) {
            slice -= static_cast<std::size_t>(n);
            turn_left_ -= static_cast<std::size_t>(n);
            e.last_byte = clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return outcome::waiting;
        // The client left before the whole body: nothing to carry out, nothing
        // to answer.
        ++cut_short_;
        return outcome::gone;
    }
}

void head_collector::refuse_body(http_socket& s, const entry& e, const std::string& reason) {
    // The worker answers 503. The head stays (with the byte after it, which
    // the head reader may look at); the body's bytes and their file go.
    s.truncate_kept(std::min(s.received().size(), e.body_start + 1));
    s.release_spilled();
    s.set_body_refusal(503, reason);
}

head_collector::outcome head_collector::read(int fd) {
    auto found = by_fd_.find(fd);
    if (found == by_fd_.end()) return outcome::gone;
    entry& e = *found->second;
    const outcome result = e.body ? receive_body(e) : receive(e);
    if (result == outcome::gone) close_entry(found->second);
    return result;
}

bool head_collector::park(std::unique_ptr<http_socket>& socket) {
    if (epoll_ < 0) return false;
    if (order_.size() >= capacity_) {
        // Room is made from the address with the most waiting, which may
        // be this one's: then it goes itself.
        const uint32_t client = socket->get_ip().ldata;
        int most = 0;
        for (const auto& c : per_client_) most = std::max(most, c.second);
        auto own = per_client_.find(client);
        if (own != per_client_.end() && own->second >= most) return false;
        drop_oldest();
    }
    entry e;
    e.last_byte = clock::now();
    e.socket = std::move(socket);
    e.client = e.socket->get_ip().ldata;
    e.parked = true;
    const int fd = e.socket->get_handle();
    ++per_client_[e.client];
    order_.push_back(std::move(e));
    by_fd_[fd] = std::prev(order_.end());
    ++parked_;
    return true;
}

std::vector<std::unique_ptr<http_socket>> head_collector::take_parked() {
    std::vector<std::unique_ptr<http_socket>> out;
    if (parked_ == 0) return out;
    for (auto it = order_.begin(); it != order_.end();) {
        auto next = std::next(it);
        if (it->parked) out.push_back(take(it->socket->get_handle()));
        it = next;
    }
    return out;
}

void head_collector::forget(entry_list::iterator it) {
    if (it->parked) --parked_;
    if (it->room_wait) --room_waiting_;
    const int fd = it->socket->get_handle();
    if (fd >= 0 && !it->parked && !it->room_wait) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    by_fd_.erase(fd);
    auto count = per_client_.find(it->client);
    if (count != per_client_.end() && --count->second <= 0) per_client_.erase(count);
}

std::unique_ptr<http_socket> head_collector::take(int fd) {
    auto found = by_fd_.find(fd);
    if (found == by_fd_.end()) return nullptr;
    entry_list::iterator it = found->second;
    forget(it);
    std::unique_ptr<http_socket> s = std::move(it->socket);
    order_.erase(it);
    return s;
}

void head_collector::close_entry(entry_list::iterator it) {
    forget(it);
    try {
        it->socket->cancel();
    } catch (pt::estream* e) {
        delete e;
    }
    order_.erase(it);
}

void head_collector::refuse_slow_body(entry_list::iterator it, const std::string& sentence) {
    http_socket& s = *it->socket;
    const std::string page = "Error 408 - Request Timeout: " + sentence;
    const std::string answer =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
        std::to_string(page.size()) + "\r\n" + s.answer_headers() + "\r\n" + page;
    const int fd = s.get_handle();
    std::size_t sent = 0;
    if (send_without_waiting(fd, answer, sent) == send_progress::done) {
        // The client may still be sending: the connection lingers, its
        // bytes dropped, until the client has read the answer and closed
        // (its room goes back now).
        const int64_t announced = static_cast<int64_t>(it->body_end - it->body_start);
        take(fd)->close_lingering(announced);
        return;
    }
    close_entry(it);
}

bool head_collector::drop_oldest() {
    // Of the addresses with something that may go, the one with the most
    // waiting; of its connections that may go, the one that has waited
    // longest.
    const auto now = clock::now();
    entry_list::iterator chosen = order_.end();
    int most = 0;
    for (auto it = order_.begin(); it != order_.end(); ++it) {
        if (!may_drop(*it, now)) continue;
        auto count = per_client_.find(it->client);
        const int waiting = count == per_client_.end() ? 0 : count->second;
        if (chosen == order_.end() || waiting > most) {
            chosen = it;
            most = waiting;
        }
    }
    if (chosen == order_.end()) return false;
    if (chosen->room_wait) {
        // Admitted, waiting for room: told to come back.
        descriptor_reserve::answer_unavailable(chosen->socket->get_handle(), chosen->socket->answer_headers(),
                                               http_request::busy_text());
        close_entry(chosen);
    } else if (chosen->body) {
        refuse_slow_body(chosen, crowded_text_);
    } else {
        close_entry(chosen);
    }
    return true;
}

head_collector::expired head_collector::expire(clock::time_point now) {
    expired closed;
    closed.bodies = std::exchange(gave_room_, 0);
    const auto window = std::chrono::milliseconds(floor_window_ms_);
    for (auto it = order_.begin(); it != order_.end();) {
        auto next = std::next(it);
        entry& e = *it;
        if (e.parked || e.room_wait) {  // its waiting has a deadline of its own
            it = next;
            continue;
        }
        const bool silent =
            receive_timeout_ms_ > 0 && now - e.last_byte >= std::chrono::milliseconds(receive_timeout_ms_);
        if (e.body) {
            bool slow = false;
            if (floor_window_ms_ > 0 && now - e.window_start >= window) {
                // From the first window on: what is announced and does not
                // come holds its room no longer than a window.
                const std::size_t got = body_got(e);
                const int64_t floor = floor_bytes_per_second_ * floor_window_ms_ / 1000;
                const int64_t rest = static_cast<int64_t>(e.body_end - e.body_start - e.window_from);
                slow = static_cast<int64_t>(got - e.window_from) < std::min(floor, rest);
                e.window_start = now;
                e.window_from = got;
            }
            if (silent || slow) {
                ++closed.bodies;
                refuse_slow_body(it, floor_text_);
            }
        } else {
            const bool late =
                head_timeout_ms_ > 0 && now - e.socket->opened_at() >= std::chrono::milliseconds(head_timeout_ms_);
            if (silent || late) {
                if (!e.socket->received().empty()) ++closed.heads;
                close_entry(it);
            }
        }
        it = next;
    }
    return closed;
}

bool head_collector::head_complete(const std::string& b, head_scan& scan) {
    const std::size_t n = b.size();
    // A line end at i: LF, or CR LF (`length` its bytes). A CR followed by
    // anything else makes the head malformed: it is complete as far as it
    // goes (the reader refuses it there, without a byte more).
    enum class end { none, wait, line, bare_cr };
    const auto line_end = [&](std::size_t i, std::size_t& length) {
        if (b[i] == '\n') {
            length = 1;
            return end::line;
        }
        if (b[i] != '\r') return end::none;
        if (i + 1 >= n) return end::wait;
        length = 2;
        return b[i + 1] == '\n' ? end::line : end::bare_cr;
    };
    std::size_t length = 0;
    if (!scan.in_headers) {
        if (scan.line_start == std::string::npos) {
            // Empty lines before the request line.
            while (scan.pos < n) {
                const end e = line_end(scan.pos, length);
                if (e == end::wait) return false;
                if (e == end::bare_cr) return true;
                if (e == end::none) break;
                scan.pos += length;
            }
            if (scan.pos == n) return false;
            scan.line_start = scan.pos;
        }
        while (scan.pos < n && b[scan.pos] != '\r' && b[scan.pos] != '\n') ++scan.pos;
        if (scan.pos == n) return false;
        const end e = line_end(scan.pos, length);
        if (e == end::wait) return false;
        // A request line of other than three words is no request: the
        // reader refuses it there.
        if (e == end::bare_cr || words(b, scan.line_start, scan.pos) != 3) return true;
        scan.in_headers = true;
    }
    // From a line end on: the head ends where a line end is followed by an
    // empty line.
    while (scan.pos < n) {
        const end e = line_end(scan.pos, length);
        if (e == end::none) {
            ++scan.pos;
            continue;
        }
        if (e == end::wait) return false;
        if (e == end::bare_cr) return true;
        const std::size_t next = scan.pos + length;
        if (next >= n) return false;
        std::size_t empty = 0;
        const end after = line_end(next, empty);
        if (after == end::wait) return false;
        if (after == end::bare_cr) return true;
        if (after == end::line) {
            scan.end = next + empty;
            return true;
        }
        scan.pos = next;
    }
    return false;
}
