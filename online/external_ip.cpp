/*
 * Keeps one process-wide cache of the external IPv4 address behind a mutex, and refreshes it in
 * get() with an HTTP request made outside the lock. get() first serves a cached result while it is
 * younger than its limit; otherwise it claims the single refresh slot by setting refreshing and
 * noting the generation. The result is stored only if that generation is still current. reset()
 * increments the generation, so a refresh already running neither stores its answer nor clears a
 * newer refresh's slot. refresh_guard frees the slot when the lookup throws.
 */
#include "online/external_ip.h"

#include <arpa/inet.h>

#include <cstdint>
#include <mutex>

#include "http/http_query.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "utils/str_utils.h"

namespace {

struct ip_cache {
    std::mutex lock;
    utc_clock clock;           // empty: the system clock
    std::string address;       // "" before the first success and after a failure
    bool have_result = false;  // a lookup has ended (successfully or not)
    bool last_ok = false;
    pt::datetime checked = 0;  // when that lookup ended
    // True while one thread is between claiming and finishing a refresh; other threads do not
    // start another one meanwhile.
    bool refreshing = false;
    uint64_t generation = 0;  // reset() makes a running refresh's result void
};

ip_cache& cache() {
    static ip_cache c;
    return c;
}

pt::datetime now_locked(const ip_cache& c) { return c.clock ? c.clock() : pt::now(true); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim_space(const std::string& text) {
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// An address that no outside service can rightly name as this computer's
// public one.
bool is_non_public(const unsigned char a[4]) {
    if (a[0] == 0 || a[0] == 10 || a[0] == 127) return true;  // unspecified, private, loopback
    if (a[0] == 169 && a[1] == 254) return true;              // link-local
    // The mask keeps the top four bits of the second byte: 172.31 gives 16 and counts as private,
    // while 172.32 gives 32 and does not.
    if (a[0] == 172 && (a[1] & 0xf0) == 16) return true;      // private 172.16/12
    if (a[0] == 192 && a[1] == 168) return true;              // private
    if (a[0] >= 224) return true;                             // multicast, reserved, broadcast
    return false;
}

// Marks the end of a refresh even when the lookup throws.
class refresh_guard {
public:
    explicit refresh_guard(uint64_t generation) : generation_(generation) {}
    ~refresh_guard() {
        if (done_) return;
        ip_cache& c = cache();
        std::lock_guard<std::mutex> guard(c.lock);
        // The guard of a refresh that reset() voided leaves the flag alone, since the flag may now
        // belong to a newer refresh.
        if (c.generation == generation_) c.refreshing = false;
    }
    void done() { done_ = true; }

private:
    uint64_t generation_;
    bool done_ = false;
};

}  // namespace

std::string external_ip::parse_answer(const std::string& body) {
    for (const std::string& piece : str_utils::split(body, "\n")) {
        const std::string line = trim_space(piece);
        if (line.empty()) continue;
        unsigned char bytes[4];
        if (::inet_pton(AF_INET, line.c_str(), bytes) != 1) return std::string();
        if (is_non_public(bytes)) return std::string();
        return line;
    }
    return std::string();
}

std::string external_ip::get() {
    ip_cache& c = cache();
    uint64_t generation;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.have_result) {
            const pt::datetime age = now_locked(c) - c.checked;
            // After a success, an answer 299 s old (299000 against 300000) is served from the
            // cache; a failure is kept for 60 s. A negative age after the clock went back also
            // counts as fresh.
            const pt::datetime limit = (c.last_ok ? cache_seconds : failure_cache_seconds) * pt::datetime(1000);
            if (age <= limit) return c.address;  // also when the clock went back
        }
        if (c.refreshing) return c.address;
        c.refreshing = true;
        generation = c.generation;
    }
    refresh_guard guard(generation);

    LOG_DEBUG << "Refreshing external IP cache";
    auto cfg = configuration::get();
    std::string path = cfg->network.external_ip_path;
    // "ip" becomes "/ip", and an empty path becomes "/".
    if (path.empty() || path[0] != '/') path = "/" + path;
    http_query q("http://" + cfg->network.external_ip_host + ":" + std::to_string(cfg->network.external_ip_port) +
                 path);
    q.set_timeouts(connect_timeout_ms, total_timeout_ms);
    q.set_max_body_size(64 * 1024);
    std::string address;
    // A failed request leaves address empty, and that failure is cached like a refused answer.
    if (q.perform(false, 0)) {
        if (q.succeeded()) {
            address = parse_answer(q.body());
            if (address.empty()) LOG_WARN << "The external IP service answered no usable public IPv4 address";
        } else {
            LOG_WARN << "The external IP service answered HTTP status " << q.status();
        }
    }

    std::lock_guard<std::mutex> lock(c.lock);
    // The bookkeeping below takes the guard's place, so the guard's destructor must not change the
    // state again.
    guard.done();
    // After a reset, this caller still gets the answer, but the cache keeps its reset state.
    if (c.generation != generation) return address;
    c.refreshing = false;
    c.have_result = true;
    c.last_ok = !address.empty();
    c.checked = now_locked(c);
    c.address = address;
    if (c.last_ok) LOG_VERBOSE << "External IP refreshed: " << address;
    return address;
}

void external_ip::set_clock(utc_clock clock) {
    ip_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.clock = std::move(clock);
}

void external_ip::reset() {
    ip_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.address.clear();
    c.have_result = false;
    c.last_ok = false;
    c.checked = 0;
    c.refreshing = false;
    ++c.generation;
}
