#include "online/image_finder.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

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

}  // namespace

std::string artist_search_url(const std::string& name, bool exact) {
    return configuration::get()->network.artist_search_address +
           "?artist=" + url_encode(str_utils::remove_accents(name, false)) + "&exact=" + (exact ? "true" : "false");
}

std::string find_artist_image_url(const std::string& name) {
    LOG_VERBOSE << "Running Last.fm artist web search for " << name;
    try {
        if (!is_http_address(configuration::get()->network.artist_search_address)) {
            LOG_WARN << "The artist search address is not an http or https address";
            return std::string();
        }
        http_query q(artist_search_url(name, false));
        q.set_timeouts(search_connect_timeout_ms, search_total_timeout_ms);
        q.set_max_body_size(max_answer_bytes);
        if (!q.perform(false, 0) || !q.succeeded() || q.body().empty()) return std::string();

        Json::Value answer;
        if (!json_parse_checked(q.body(), answer, true)) return std::string();
        if (!answer.isObject()) return std::string();
        const Json::Value& count = answer["count"];
        if (!count.isInt64() || count.asInt64() < 1) return std::string();
        const Json::Value& results = answer["results"];
        if (!results.isArray() || results.empty()) return std::string();
        const Json::Value& first = results[Json::ArrayIndex(0)];
        if (!first.isString()) return std::string();
        std::string address = first.asString();
        if (!is_http_address(address)) return std::string();
        address = str_utils::replace_all(address, "/64s/", "/770x0/");
        return str_utils::replace_all(address, "/avatar170s/", "/770x0/");
    } catch (...) {
        return std::string();
    }
}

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
}

void reset_artist_search_pacing() {
    search_stopwatch& s = artist_search_stopwatch();
    std::lock_guard<std::mutex> guard(s.lock);
    s.running = false;
}
