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
#include "http/http_utils.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/memory.h"
#include "runtime/socket_lib.h"

namespace {

// The MX value: leading white space, an optional sign and the leading
// digits, clamped to the int range; 0 when there are none.
int read_mx(std::string_view text) {
    const std::string whole(text);
    errno = 0;
    const long long v = std::strtoll(whole.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// The text without the spaces around it.
std::string_view trim_spaces(std::string_view text) {
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// Whether a header name is `lower` (lower case ASCII) in any case.
bool same_name(std::string_view name, std::string_view lower) {
    if (name.size() != lower.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

ssdp_server::ssdp_server(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings)
    : pt::thread(false),
      identity_(identity),
      settings_(settings),
      policy_(identity, settings),
      answer_texts_(identity, settings.max_age),
      notifier_(identity, settings) {}

ssdp_server::~ssdp_server() {
    signal();
    waitfor();
}

bool ssdp_server::parse_search(std::string_view datagram, ssdp_search& out) {
    // Read as an HTTP request head is (http_request), without making one:
    // the request line's pieces split at spaces, at least two, the first
    // the method; each header line's name and value without the spaces
    // around them, the name in any case, the last of a repeated one.
    std::string_view man, mx, st;
    bool has_mx = false;
    std::size_t at = 0;
    bool first = true;
    while (at <= datagram.size()) {
        std::size_t end = datagram.find('\n', at);
        if (end == std::string_view::npos) end = datagram.size();
        std::string_view line = datagram.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first) {
            const std::size_t method = line.find_first_not_of(' ');
            if (method == std::string_view::npos) return false;
            const std::size_t space = line.find(' ', method);
            if (space == std::string_view::npos || line.find_first_not_of(' ', space) == std::string_view::npos)
                return false;
            if (line.substr(method, space - method) != http_method_text(http_method_msearch)) return false;
            first = false;
            continue;
        }
        if (line.empty()) break;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim_spaces(line.substr(0, colon));
        const std::string_view value = trim_spaces(line.substr(colon + 1));
        if (same_name(name, "man")) {
            man = value;
        } else if (same_name(name, "mx")) {
            mx = value;
            has_mx = true;
        } else if (same_name(name, "st")) {
            st = value;
        }
    }
    if (first || man != "\"ssdp:discover\"") return false;
    if (!has_mx || mx.empty()) return false;
    const int value = read_mx(mx);
    if (value < 0) return false;
    out.st.assign(st.data(), st.size());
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
    // Room for the answers that wait for a neighbour's address (see
    // send_buffer), the same way.
    const int out = send_buffer;
    if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUFFORCE, &out, sizeof out) != 0) {
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &out, sizeof out);
    }
}

bool ssdp_server::set_up() {
    try {
        pt::ipsvbase::clear();
        socket_ = -1;
        joined_ = false;
        policy_.reset_holds();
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
        // What answers meet on their way is reported: those that reach no
        // host (a forged address of this network) stop being sent.
        errors_reported_ = pt::psockrecverr(socket_);
        if (!errors_reported_) {
            LOG_WARN << "The SSDP socket does not report answers that reach no host. Error= " << socket_error_text();
        }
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
    ready_.store(true);
    notifier_.start();
    while (!get_signaled()) {
        if (reopen_ && !reopen()) {
            relax(settings_.setup_retry_ms);
            continue;
        }
        try {
            if (poll(-1, time_to_next_event(100))) read_datagrams();
            read_unreachable();
            // The tables emptied after a flood: their room goes back to the
            // system.
            if (policy_.upkeep(clock::now())) pt::release_free_memory();
            send_due_answers();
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
    policy_.clear();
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
    policy_.drop_waiting();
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
            if (filter_changed_ || policy_.filter_changed()) update_filter();
            // Answers due at once (MX 0) go before the next datagram is
            // handled.
            if (policy_.answer_due(clock::now())) send_due_answers();
        }
        count += n;
        if (n < batch_.capacity()) break;
    }
    return count > 0;
}

void ssdp_server::read_unreachable() {
    if (!errors_reported_ || socket_ < 0) return;
    unreachable_.clear();
    if (pt::psockunreachable(socket_, unreachable_, max_errors_read, settings_.interface_address) < 0) {
        LOG_WARN << "Error when reading what the SSDP answers met. Error= " << socket_error_text();
        errors_reported_ = false;  // until the next set-up
        return;
    }
    const auto now = clock::now();
    for (const pt::ipaddress& a : unreachable_) policy_.unreachable(a, now);
}

void ssdp_server::handle_datagram(pt::ipaddress sender, int port, const char* data, int length) {
    // Queued before the kernel took the filter, or beyond what it holds.
    if (policy_.held(sender, clock::now())) return;
    ssdp_search search;
    search.address = sender;
    search.port = port;
    try {
        if (!admits(search.address)) return;
        if (!parse_search(std::string_view(data, static_cast<std::size_t>(length)), search)) return;
    } catch (const std::exception&) {
        return;
    }
    LOG_VERBOSE << "Processing SSDP M-SEARCH message with ST=" << search.st;
    policy_.search(search, clock::now());
}

void ssdp_server::send_due_answers() {
    const auto now = clock::now();
    ssdp_responder r(ssdp_search(), now);
    while (policy_.take_due(now, r)) {
        if (!r.quiet() && send_buffer_crowded()) {
            dropped_answers_ += static_cast<long long>(answer_texts_.tails(r.search().st).size());
            drop_reason_ = "the rest of the socket's send buffer is kept for quiet searchers";
            continue;
        }
        std::string reason;
        const int dropped = r.send(*this, answer_texts_, answer_, reason);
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
    auto next = policy_.next_event();
    const bool changed = filter_changed_ || policy_.filter_changed();
    if (changed && filter_refused_) next = std::min(next, filter_retry_at_);
    if (changed && !filter_refused_) next = std::min(next, filter_next_at_);
    return wait_ms(clock::now(), next, limit);
}

int ssdp_server::wait_ms(clock::time_point now, clock::time_point next, int limit) {
    if (next <= now) return 0;
    // Rounded up: an event less than a millisecond away is waited for, not
    // polled for over and over until it is due.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(wait, limit));
}

void ssdp_server::update_filter() {
    if (!(filter_changed_ || policy_.filter_changed()) || socket_ < 0) return;
    const auto now = clock::now();
    if (filter_refused_ && now < filter_retry_at_) return;
    if (now < filter_next_at_) return;
    std::vector<pt::ipaddress> senders = policy_.filter_choice();
    filter_changed_ = false;
    // Choosing costs as building does: the next upkeep waits as long
    // whether or not the senders changed (else a held sender beyond the
    // filter's room would have them chosen again at each of its datagrams).
    const auto pace = [&](clock::time_point done) {
        filter_next_at_ = done + std::max<clock::duration>(std::chrono::milliseconds(filter_batch_ms),
                                                           (done - now) * filter_cost_share);
    };
    if (policy_.filter_same(senders) && admitted_ == kernel_admitted_ && !filter_refused_) {
        pace(clock::now());
        return;
    }
    bool cleared = false;
    std::size_t leading = 0;
    const bool attached = pt::psockfiltersenders(socket_, admitted_, senders, &cleared, nullptr, &leading);
    pace(clock::now());
    if (attached) {
        if (filter_refused_) LOG_INFO << "The SSDP socket takes its sender filter again";
        filter_refused_ = false;
        policy_.filter_took(senders, leading);
        kernel_admitted_ = admitted_;
        return;
    }
    const std::string reason = socket_error_text();
    policy_.filter_lost();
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
