#include "upnp/ssdp_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <exception>
#include <iterator>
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
    while (at <= datagram.size()) {
        std::size_t end = datagram.find('\n', at);
        if (end == std::string::npos) end = datagram.size();
        std::string line = datagram.substr(at, end - at);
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
}

bool ssdp_server::set_up() {
    try {
        pt::ipsvbase::clear();
        socket_ = -1;
        joined_ = false;
        held_.clear();
        dropped_.clear();
        filter_refused_ = false;
        bind(pt::ipany, settings_.port);
        poll(-1, 0);  // opens: socket, sockopt, bind
        if (!pt::psockjoingroup(socket_, settings_.group, settings_.interface_address)) {
            const std::string reason = socket_error_text();
            LOG_WARN << "Error when adding multicast membership on SSDP server socket. Error= " << reason;
            throw std::runtime_error(reason);
        }
        joined_ = true;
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
        try {
            if (poll(-1, time_to_next_event(100))) handle_datagram();
            send_due_answers();
            release_held();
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
    budgets_.clear();
    held_.clear();
    dropped_.clear();
    if (joined_ && socket_ >= 0 && !pt::psockleavegroup(socket_, settings_.group, settings_.interface_address)) {
        LOG_WARN << "Error when dropping multicast membership on SSDP server socket. Error= " << socket_error_text();
    }
    joined_ = false;
    close();
    socket_ = -1;
    ready_.store(false);
}

void ssdp_server::handle_datagram() {
    // A datagram that cannot be read is the socket's error (caught by the
    // loop); anything inside one is only ever dropped.
    const std::string datagram = receive(max_datagram).str();
    ssdp_search search;
    search.address = get_ip();
    search.port = get_port();
    // Queued before the kernel took the filter, or beyond what it holds.
    if (held_.count(search.address.ldata) != 0) return;
    try {
        if (!parse_search(datagram, search)) return;
        if (settings_.is_allowed && !settings_.is_allowed(search.address)) return;
    } catch (const std::exception&) {
        return;
    }
    LOG_VERBOSE << "Processing SSDP M-SEARCH message with ST=" << search.st;
    queue_search(search);
}

bool ssdp_server::take_answers(pt::ipaddress sender, int answers) {
    const auto now = ssdp_responder::clock::now();
    const double burst = std::max(1, settings_.answer_burst);
    const double rate = std::max(0, settings_.answers_per_second);
    auto refill = [&](answer_budget& b) {
        const double seconds = std::chrono::duration<double>(now - b.updated).count();
        b.tokens = std::min(burst, b.tokens + seconds * rate);
        b.updated = now;
    };
    // Forget the senders whose budget is whole again, so that the table
    // stays small.
    if (budgets_.size() >= 1024) {
        for (auto it = budgets_.begin(); it != budgets_.end();) {
            refill(it->second);
            it = it->second.tokens >= burst ? budgets_.erase(it) : std::next(it);
        }
        // Thousands of senders within a few seconds: no new one until
        // budgets fill up again.
        if (budgets_.size() >= 4096 && budgets_.count(sender.ldata) == 0) return false;
    }
    auto [it, added] = budgets_.try_emplace(sender.ldata);
    answer_budget& b = it->second;
    if (added) {
        b.tokens = burst;
        b.updated = now;
    } else {
        refill(b);
    }
    if (b.tokens < answers) return false;
    b.tokens -= answers;
    return true;
}

void ssdp_server::queue_search(const ssdp_search& search) {
    const int answers = static_cast<int>(ssdp_responder::matches(*identity_, search.st).size());
    if (answers == 0) return;
    int from_sender = 0;
    for (const ssdp_responder& r : pending_) {
        const ssdp_search& s = r.search();
        if (s.address == search.address && s.port == search.port && s.st == search.st) return;
        if (s.address == search.address) ++from_sender;
    }
    if (static_cast<int>(pending_.size()) >= settings_.max_pending_searches) {
        LOG_DEBUG << "Too many SSDP searches waiting; dropped the one from " << pt::iptostring(search.address).str();
        return;
    }
    if (from_sender >= settings_.max_pending_per_source) {
        LOG_DEBUG << "Too many SSDP searches from " << pt::iptostring(search.address).str() << " waiting; dropped one";
        hold_off(search.address);
        return;
    }
    if (!take_answers(search.address, answers)) {
        LOG_DEBUG << "SSDP searches from " << pt::iptostring(search.address).str()
                  << " beyond their answer rate; dropped one";
        hold_off(search.address);
        return;
    }
    const int delay = settings_.answer_delay_ms ? std::max(0, settings_.answer_delay_ms(search.mx)) : 0;
    const auto due = ssdp_responder::clock::now() + std::chrono::milliseconds(delay);
    // Kept in order of due time.
    auto at =
        std::upper_bound(pending_.begin(), pending_.end(), due,
                         [](ssdp_responder::clock::time_point t, const ssdp_responder& r) { return t < r.due(); });
    pending_.insert(at, ssdp_responder(search, due));
}

void ssdp_server::send_due_answers() {
    const auto now = ssdp_responder::clock::now();
    while (!pending_.empty() && pending_.front().due() <= now) {
        const ssdp_responder r = pending_.front();
        pending_.pop_front();
        r.send(*this, *identity_, settings_.max_age);
    }
}

int ssdp_server::time_to_next_event(int limit) const {
    const auto now = ssdp_responder::clock::now();
    auto next = now + std::chrono::milliseconds(limit);
    if (!pending_.empty()) next = std::min(next, pending_.front().due());
    for (const auto& h : held_) next = std::min(next, h.second);
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, limit));
}

void ssdp_server::hold_off(pt::ipaddress sender) {
    using namespace std::chrono;
    const auto now = ssdp_responder::clock::now();
    auto until = now;
    // Room in the queue: when the earliest of its waiting searches is due
    // (the queue is in order of due time).
    int waiting = 0;
    for (const ssdp_responder& r : pending_) {
        if (r.search().address != sender) continue;
        if (++waiting == 1) until = std::max(until, r.due());
    }
    if (waiting < settings_.max_pending_per_source) until = now;
    // Half the burst back in its budget.
    const auto budget = budgets_.find(sender.ldata);
    const double rate = settings_.answers_per_second;
    if (budget != budgets_.end()) {
        const double half = std::max(1, settings_.answer_burst) / 2.0;
        const double missing =
            half - (budget->second.tokens + duration<double>(now - budget->second.updated).count() * rate);
        const auto refill = rate > 0 ? duration<double>(missing / rate) : duration<double>(hours(1));
        if (missing > 0) until = std::max(until, now + duration_cast<ssdp_responder::clock::duration>(refill));
    }
    until = std::min(until, now + minutes(1));
    if (until <= now) return;
    auto [it, added] = held_.try_emplace(sender.ldata, until);
    if (!added) {
        it->second = std::max(it->second, until);
        return;
    }
    LOG_VERBOSE << "SSDP searches from " << pt::iptostring(sender).str() << " beyond their share; held off for "
                << duration_cast<milliseconds>(until - now).count() << " ms";
    update_filter();
}

void ssdp_server::release_held() {
    const auto now = ssdp_responder::clock::now();
    bool released = false;
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->second <= now) {
            it = held_.erase(it);
            released = true;
        } else {
            ++it;
        }
    }
    if (released) update_filter();
}

void ssdp_server::update_filter() {
    if (socket_ < 0 || filter_refused_) return;
    std::vector<pt::ipaddress> senders;
    for (const auto& h : held_) {
        if (static_cast<int>(senders.size()) == pt::max_dropped_senders) break;
        senders.emplace_back(h.first);
    }
    std::sort(senders.begin(), senders.end(), [](pt::ipaddress a, pt::ipaddress b) { return a.ldata < b.ldata; });
    if (senders == dropped_) return;
    if (!pt::psockdropsenders(socket_, senders)) {
        // The listener still drops them as it reads them.
        LOG_WARN << "The SSDP socket refused its sender filter. Error= " << socket_error_text();
        filter_refused_ = true;
        return;
    }
    dropped_ = std::move(senders);
}
