#include "online/image_finder.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "http/http_query.h"
#include "http/http_utils.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "utils/str_utils.h"

namespace {

constexpr int64_t search_spacing_ms = 500;
// The proxy's answers are a few hundred bytes.
constexpr int64_t max_answer_bytes = int64_t(1) << 20;
constexpr int search_connect_timeout_ms = 5000;
constexpr int search_total_timeout_ms = 15000;

int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void real_sleep(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The process-wide pacing state: when the last search started, and the
// clock it is measured on. All under `lock`, held through the wait.
struct search_stopwatch {
    std::mutex lock;
    bool running = false;
    int64_t started_ms = 0;
    std::function<int64_t()> now = steady_ms;
    std::function<void(int64_t)> sleep = real_sleep;
};

search_stopwatch& artist_search_stopwatch() {
    static search_stopwatch s;
    return s;
}

bool is_http_address(const std::string& text) {
    return str_utils::istarts_with(text, "http://") || str_utils::istarts_with(text, "https://");
}

// At most this many artists are remembered; past it, those remembered
// longest ago make room.
constexpr std::size_t max_remembered_artists = 100000;

// What is remembered between searches (see the header), under its own lock,
// which is never held across a search or a wait.
class search_memory {
public:
    // Whether a search for the artist may go out now.
    bool wanted(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        follow_settings();
        const int64_t now = now_();
        if (down_ && now < retry_at_) return false;
        const auto it = failed_.find(name);
        if (it == failed_.end()) return true;
        if (now - it->second < artist_search_memory_ms) return false;
        failed_.erase(it);
        return true;
    }

    void remember(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock_);
        follow_settings();
        const int64_t now = now_();
        if (failed_.size() >= max_remembered_artists) {
            const auto oldest = std::min_element(failed_.begin(), failed_.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            failed_.erase(oldest);
        }
        failed_[name] = now;
    }

    // The service gave no answer: the first failure of an outage is logged.
    void service_failed(const std::string& address, const std::string& reason) {
        std::lock_guard<std::mutex> guard(lock_);
        follow_settings();
        if (!down_) {
            LOG_WARN << "The artist picture service " << address << " fails (" << reason
                     << "); artist pictures are searched again once it answers";
        } else {
            LOG_DEBUG << "The artist picture service still fails (" << reason << ")";
        }
        down_ = true;
        retry_at_ = now_() + artist_service_retry_ms;
    }

    void service_answered(const std::string& address) {
        std::lock_guard<std::mutex> guard(lock_);
        follow_settings();
        if (down_) LOG_INFO << "The artist picture service " << address << " answers again";
        down_ = false;
    }

    void set_clock(std::function<int64_t()> now_ms) {
        std::lock_guard<std::mutex> guard(lock_);
        now_ = now_ms ? std::move(now_ms) : steady_ms;
    }

    void forget() {
        std::lock_guard<std::mutex> guard(lock_);
        failed_.clear();
        down_ = false;
    }

private:
    // Anything learnt under other settings of the search is forgotten (lock
    // held). The server saves its configuration now and then (the end of a
    // scan, the volume) and reads it back: that alone changes nothing here.
    void follow_settings() {
        const std::shared_ptr<const config_values> current = configuration::get();
        if (current->network.artist_search_address == address_ &&
            current->general.artist_thumbnail_type == thumbnail_type_) {
            return;
        }
        address_ = current->network.artist_search_address;
        thumbnail_type_ = current->general.artist_thumbnail_type;
        failed_.clear();
        down_ = false;
    }

    std::mutex lock_;
    std::function<int64_t()> now_ = steady_ms;
    // The settings it was learnt under.
    std::string address_;
    int thumbnail_type_ = -1;
    std::unordered_map<std::string, int64_t> failed_;  // artist -> when its search failed
    bool down_ = false;
    int64_t retry_at_ = 0;  // while down: when a search may try the service again
};

search_memory& artist_search_memory() {
    static search_memory m;
    return m;
}

// find_artist_image_url; `answered` tells whether the service answered.
std::string find_artist_image(const std::string& name, bool& answered) {
    answered = false;
    LOG_VERBOSE << "Running Last.fm artist web search for " << name;
    try {
        const std::string address = configuration::get()->network.artist_search_address;
        if (!is_http_address(address)) {
            artist_search_memory().service_failed(address, "not an http or https address");
            return std::string();
        }
        http_query q(artist_search_url(name, false));
        q.set_timeouts(search_connect_timeout_ms, search_total_timeout_ms);
        q.set_max_body_size(max_answer_bytes);
        q.set_failures_logged(false);
        const std::string shown = http_query::loggable_url(q.get_url());
        if (!q.perform(false, 0)) {
            artist_search_memory().service_failed(shown, q.failure());
            return std::string();
        }
        if (!q.succeeded()) {
            artist_search_memory().service_failed(shown, "HTTP status " + std::to_string(q.status()));
            return std::string();
        }
        answered = true;
        artist_search_memory().service_answered(shown);
        if (q.body().empty()) return std::string();

        Json::Value answer;
        if (!json_parse_checked(q.body(), answer, true)) return std::string();
        if (!answer.isObject()) return std::string();
        const Json::Value& count = answer["count"];
        if (!count.isInt64() || count.asInt64() < 1) return std::string();
        const Json::Value& results = answer["results"];
        if (!results.isArray() || results.empty()) return std::string();
        const Json::Value& first = results[Json::ArrayIndex(0)];
        if (!first.isString()) return std::string();
        std::string address_found = first.asString();
        if (!is_http_address(address_found)) return std::string();
        address_found = str_utils::replace_all(address_found, "/64s/", "/770x0/");
        return str_utils::replace_all(address_found, "/avatar170s/", "/770x0/");
    } catch (...) {
        return std::string();
    }
}

}  // namespace

std::string artist_search_url(const std::string& name, bool exact) {
    return configuration::get()->network.artist_search_address +
           "?artist=" + url_encode(str_utils::remove_accents(name, false)) + "&exact=" + (exact ? "true" : "false");
}

std::string find_artist_image_url(const std::string& name) {
    bool answered = false;
    return find_artist_image(name, answered);
}

std::string search_artist_image_url(const std::string& name) {
    search_memory& memory = artist_search_memory();
    if (!memory.wanted(name)) {
        LOG_DEBUG << "No new artist picture search for " << name << " yet";
        return std::string();
    }
    pace_artist_search();
    // The service may have failed while this search waited for its turn.
    if (!memory.wanted(name)) return std::string();
    bool answered = false;
    std::string address = find_artist_image(name, answered);
    if (address.empty() && answered) memory.remember(name);
    return address;
}

void remember_artist_without_picture(const std::string& name) { artist_search_memory().remember(name); }

void pace_artist_search() {
    search_stopwatch& s = artist_search_stopwatch();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.running) {
        const int64_t wait = search_spacing_ms - (s.now() - s.started_ms);
        if (wait > 0) {
            LOG_DEBUG << "Waiting a bit to relax last.fm connection";
            s.sleep(wait);
        }
    }
    s.started_ms = s.now();
    s.running = true;
}

void set_artist_search_clock(std::function<int64_t()> now_ms, std::function<void(int64_t)> sleep_ms) {
    search_stopwatch& s = artist_search_stopwatch();
    std::lock_guard<std::mutex> guard(s.lock);
    s.now = now_ms ? std::move(now_ms) : steady_ms;
    s.sleep = sleep_ms ? std::move(sleep_ms) : real_sleep;
    s.running = false;
    artist_search_memory().set_clock(s.now);
}

void reset_artist_search_pacing() {
    search_stopwatch& s = artist_search_stopwatch();
    std::lock_guard<std::mutex> guard(s.lock);
    s.running = false;
}

void forget_artist_searches() { artist_search_memory().forget(); }
