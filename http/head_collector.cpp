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

// The status of a body whose file the system refused (`error`: errno): 507
// when the disk is full, else 503 (also for a body over its budget: no
// room of the budget, which waiting brings back).
int file_refusal(int error, bool out_of_room = false) {
    return !out_of_room && (error == ENOSPC || error == EDQUOT) ? 507 : 503;
}

}  // namespace

upload_room::rules head_collector::room_rules(const http_server_settings& settings) {
    upload_room::rules r;
    r.pace_bytes_per_second = settings.body_pace_bytes_per_second;
    r.pace_grace_ms = std::max(0, settings.body_pace_grace_ms);
    r.room_wait_ms = settings.body_room_wait_ms;
    r.floor_bytes_per_second = std::max<int64_t>(0, settings.body_floor_bytes_per_second);
    r.floor_window_ms = std::max(0, settings.body_floor_window_ms);
    r.receive_timeout_ms = settings.receive_timeout_ms;
    r.head_timeout_ms = settings.head_timeout_ms;
    return r;
}

head_collector::head_collector(const http_server_settings& settings, int shares)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      capacity_(std::max<std::size_t>(
          1, std::min<std::size_t>(static_cast<std::size_t>(std::max(1, settings.max_unfinished_heads)),
                                   descriptor_share()) /
                 static_cast<std::size_t>(std::max(1, shares)))),
      spill_budget_(settings.spilled_bodies),
      collect_budget_(settings.collected_bodies),
      room_(room_rules(settings), settings.spilled_bodies),
      spill_folder_(settings.spill_folder),
      block_(body_block_bytes),
      floor_text_("the body of this request came slower than " +
                  std::to_string(std::max<int64_t>(0, settings.body_floor_bytes_per_second)) +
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
    while (!entries_.empty()) close_entry(entries_.begin()->first);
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

head_collector::outcome head_collector::add(std::unique_ptr<http_socket>& socket, bool& made_room) {
    made_room = false;
    entry e;
    e.socket = std::move(socket);
    e.client = e.socket->get_ip().ldata;
    const outcome first = receive(e);
    if (first != outcome::waiting || epoll_ < 0) {
        // Without an epoll set the worker reads the head itself, as it can.
        socket = std::move(e.socket);
        return first == outcome::gone ? outcome::gone : outcome::complete;
    }
    if (entries_.size() >= capacity_) made_room = make_room();
    const int fd = e.socket->get_handle();
    const uint32_t client = e.client;
    const auto opened = e.socket->opened_at();
    if (!keep(e, true)) {
        socket = std::move(e.socket);
        return outcome::complete;
    }
    const auto now = clock::now();
    room_.add_head(fd, client, opened, now);
    return outcome::waiting;
}

head_collector::outcome head_collector::collect_body(std::unique_ptr<http_socket>& socket, const announced_body& body,
                                                     bool& made_room) {
    made_room = false;
    entry e;
    e.socket = std::move(socket);
    e.client = e.socket->get_ip().ldata;
    e.body = true;
    e.body_start = body.head_bytes;
    e.body_end = body.head_bytes + static_cast<std::size_t>(body.length);
    e.expects_continue = body.expects_continue;
    const int fd = e.socket->get_handle();
    // Where the body goes, and its room, are settled now, before a byte of
    // it is read and before a client that waits is told to continue: every
    // refusal comes before the body, and a body told to continue is served.
    // It holds a place among the connections kept (one that may go makes
    // way), waiting for its room or not.
    if (epoll_ < 0) {
        refuse_body(*e.socket, e, no_watch);
        socket = std::move(e.socket);
        return outcome::body_complete;
    }
    const auto now = clock::now();
    upload_room::verdict verdict =
        room_.add_upload(fd, e.client, body.length, body.length > body_budget::small_body_bytes, now);
    if (verdict != upload_room::verdict::refuse && !room_for_connection(made_room, fd)) {
        room_.forget(fd);
        verdict = upload_room::verdict::refuse;
    }
    if (verdict == upload_room::verdict::refuse) {
        refuse_body(*e.socket, e, http_request::over_budget);
        socket = std::move(e.socket);
        return outcome::body_complete;
    }
    // Unread until its room is there.
    keep(e, false);
    if (verdict == upload_room::verdict::admit) {
        start_body(fd);
    } else {
        // In line: the line is looked at now, so that a new upload makes
        // room for the first in line (maybe itself).
        carry_out(room_.settle(now, true));
    }
    return own_outcome(fd, socket);
}

head_collector::outcome head_collector::own_outcome(int fd, std::unique_ptr<http_socket>& socket) {
    if (entries_.count(fd) > 0) return outcome::waiting;
    // (A socket handed on still holds its descriptor: no other has it.)
    for (auto it = handed_.begin(); it != handed_.end(); ++it) {
        if ((*it)->get_handle() != fd) continue;
        socket = std::move(*it);
        handed_.erase(it);
        return outcome::body_complete;
    }
    return outcome::gone;
}

head_collector::outcome head_collector::start_body(int fd) {
    entry& e = entries_.at(fd);
    std::string reason = http_request::over_budget;
    int status = 503;
    const bool settled = settle_body(fd, e, reason, status);
    if (settled && !watch(e)) reason = no_watch;
    if (!e.watched) {
        refuse_body(*e.socket, e, reason, status);
        handed_.push_back(take(fd));
        return outcome::body_complete;
    }
    if (e.expects_continue && body_got(e) < e.body_end - e.body_start) {
        e.socket->send_continue();
        room_.continued(fd);
    }
    const outcome first = receive_body(e);
    if (first == outcome::gone) {
        close_entry(fd);
        return first;
    }
    room_.received(fd, static_cast<int64_t>(body_got(e)), clock::now());
    if (first == outcome::body_complete) handed_.push_back(take(fd));
    return first;
}

bool head_collector::room_for_connection(bool& made_room, int spare) {
    if (entries_.size() < capacity_) return true;
    if (!make_way(spare)) return false;
    made_room = true;
    return true;
}

bool head_collector::settle_body(int fd, entry& e, std::string& reason, int& status) {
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
        // may go gives its own up.
        if (file && descriptor_reserve::within_reserve(file->descriptor())) {
            file.reset();
            if (make_way(fd)) file = spilled_body::open(spill_folder_, spill_budget_, e.client);
            if (file && descriptor_reserve::within_reserve(file->descriptor())) {
                reason = std::string(no_file) + " (only the descriptors kept for the rest of the process are left)";
                return false;
            }
        }
        if (!file) {
            const int error = errno;
            status = file_refusal(error);
            reason = std::string(no_file) + " (" + std::strerror(error) + ")";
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
        const int error = errno;
        status = file_refusal(error, file->out_of_room());
        reason = std::string(no_write) + " (" + std::strerror(error) + ")";
        return false;
    }
    s.truncate_kept(e.body_start);
    s.keep_spilled(std::move(file));
    return true;
}

std::vector<std::unique_ptr<http_socket>> head_collector::settle_waiting(clock::time_point now) {
    carry_out(room_.settle(now));
    return std::exchange(handed_, {});
}

void head_collector::carry_out(const std::vector<upload_room::decision>& decisions) {
    for (const upload_room::decision& d : decisions) {
        auto found = entries_.find(d.id);
        if (found == entries_.end()) continue;  // closed meanwhile
        switch (d.what) {
            case upload_room::end::gave_room:
                refuse_slow_body(d.id, gave_room_text_);
                ++gave_room_;
                break;
            case upload_room::end::admit:
                start_body(d.id);
                break;
            case upload_room::end::waited:
                // Told to come back, before its body (by a worker, with
                // the sentence).
                refuse_body(*found->second.socket, found->second, http_request::over_budget);
                handed_.push_back(take(d.id));
                break;
            default:
                break;
        }
    }
}

bool head_collector::keep(entry& e, bool watched) {
    const int fd = e.socket->get_handle();
    if (watched && !watch(e)) return false;
    entries_.emplace(fd, std::move(e));
    return true;
}

bool head_collector::watch(entry& e) {
    if (e.watched) return true;
    const int fd = e.socket->get_handle();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = static_cast<uint64_t>(fd);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    e.watched = true;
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
                    const int error = errno;
                    refuse_body(s, e, std::string(no_write) + " (" + std::strerror(error) + ")",
                                file_refusal(error, file->out_of_room()));
                    return outcome::body_complete;
                }
            }
        } else {
            n = s.receive_onto_kept(want);
        }
        if (n > 0) {
            slice -= static_cast<std::size_t>(n);
            turn_left_ -= static_cast<std::size_t>(n);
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

void head_collector::refuse_body(http_socket& s, const entry& e, const std::string& reason, int status) {
    // The worker answers it. The head stays (with the byte after it, which
    // the head reader may look at); the body's bytes and their file go.
    s.truncate_kept(std::min(s.received().size(), e.body_start + 1));
    s.release_spilled();
    s.set_body_refusal(status, reason);
}

head_collector::outcome head_collector::read(int fd) {
    auto found = entries_.find(fd);
    if (found == entries_.end()) return outcome::gone;
    entry& e = found->second;
    const std::size_t had = e.socket->received().size();
    const outcome result = e.body ? receive_body(e) : receive(e);
    if (result == outcome::gone) {
        close_entry(fd);
        return result;
    }
    if (e.body) {
        room_.received(fd, static_cast<int64_t>(body_got(e)), clock::now());
    } else if (e.socket->received().size() > had) {
        room_.heard(fd, clock::now());
    }
    return result;
}

bool head_collector::park(std::unique_ptr<http_socket>& socket) {
    if (epoll_ < 0) return false;
    const auto now = clock::now();
    const uint32_t client = socket->get_ip().ldata;
    if (entries_.size() >= capacity_) {
        // Room is made from the address with the most that may go, which
        // may be this one's: then it goes itself.
        if (!room_.may_park(client, now) || !make_room()) return false;
    }
    entry e;
    e.socket = std::move(socket);
    e.client = client;
    e.parked = true;
    e.seq = seq_++;
    const int fd = e.socket->get_handle();
    entries_.emplace(fd, std::move(e));
    room_.add_parked(fd, client, now);
    ++parked_;
    return true;
}

std::vector<std::unique_ptr<http_socket>> head_collector::take_parked() {
    std::vector<std::unique_ptr<http_socket>> out;
    if (parked_ == 0) return out;
    // Oldest first: each asks for its slot in the order it came.
    std::vector<std::pair<uint64_t, int>> parked;
    for (const auto& [fd, e] : entries_) {
        if (e.parked) parked.emplace_back(e.seq, fd);
    }
    std::sort(parked.begin(), parked.end());
    for (const auto& p : parked) out.push_back(take(p.second));
    return out;
}

void head_collector::forget(int fd) {
    auto found = entries_.find(fd);
    if (found == entries_.end()) return;
    if (found->second.parked) --parked_;
    if (found->second.watched) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    room_.forget(fd);
}

std::unique_ptr<http_socket> head_collector::take(int fd) {
    auto found = entries_.find(fd);
    if (found == entries_.end()) return nullptr;
    forget(fd);
    std::unique_ptr<http_socket> s = std::move(found->second.socket);
    entries_.erase(found);
    return s;
}

void head_collector::close_entry(int fd) {
    std::unique_ptr<http_socket> s = take(fd);
    if (!s) return;
    try {
        s->cancel();
    } catch (pt::estream* e) {
        delete e;
    }
}

void head_collector::refuse_slow_body(int fd, const std::string& sentence) {
    auto found = entries_.find(fd);
    if (found == entries_.end()) return;
    http_socket& s = *found->second.socket;
    const std::string page = "Error 408 - Request Timeout: " + sentence;
    const std::string answer =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: text/html\r\nContent-Length: " +
        std::to_string(page.size()) + "\r\n" + s.answer_headers() + "\r\n" + page;
    std::size_t sent = 0;
    if (send_without_waiting(fd, answer, sent) == send_progress::done) {
        // The client may still be sending: the connection lingers, its
        // bytes dropped, until the client has read the answer and closed
        // (its room goes back now).
        const int64_t announced = static_cast<int64_t>(found->second.body_end - found->second.body_start);
        take(fd)->close_lingering(announced);
        return;
    }
    close_entry(fd);
}

bool head_collector::make_way(int spare) {
    const upload_room::decision d = room_.make_way(clock::now(), spare);
    auto found = entries_.find(d.id);
    if (found == entries_.end()) return false;
    if (d.what == upload_room::end::crowded_body) {
        refuse_slow_body(d.id, crowded_text_);
        return true;
    }
    // Told to come back, never closed without a word: an upload waiting
    // for its room that it is busy, a head that it has no room for another
    // connection now. The client may be sending its request still (a body
    // sent without waiting for "100 Continue"): the connection lingers, so
    // that it reads the answer rather than a reset.
    const entry& e = found->second;
    const std::string sentence = e.body ? http_request::busy_text() : std::string();
    const int64_t announced = e.body ? static_cast<int64_t>(e.body_end - e.body_start) : 0;
    take(d.id)->refuse_unavailable(sentence, announced);
    return true;
}

head_collector::expired head_collector::expire(clock::time_point now) {
    expired closed;
    closed.bodies = std::exchange(gave_room_, 0);
    for (const upload_room::decision& d : room_.expire(now)) {
        auto found = entries_.find(d.id);
        if (found == entries_.end()) continue;
        if (d.what == upload_room::end::below_floor) {
            ++closed.bodies;
            refuse_slow_body(d.id, floor_text_);
            continue;
        }
        if (!found->second.socket->received().empty()) ++closed.heads;
        close_entry(d.id);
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
