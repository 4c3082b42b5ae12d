/*
 * Each token sits once in issued_, appended in issue order, and once in tokens_, keyed by its text
 * and pointing at its list element. issue, drop and clear change both together under lock_, so
 * every map entry points at a live element. Only issue prunes expired tokens, so valid repeats the
 * age test.
 */
#include "web/access_tokens.h"

#include "http/http_utils.h"
#include "runtime/logger.h"

access_tokens::access_tokens(utc_clock clock) : clock_(clock ? std::move(clock) : system_utc_clock()) {}

int64_t access_tokens::now_seconds() const { return static_cast<int64_t>(datetime_to_time_t(clock_())); }

std::string access_tokens::issue(const std::string& object_id, const client_address& client) {
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t now = now_seconds();
    // Expired tokens go; the client's own are counted on the way.
    std::size_t of_client = 0;
    auto oldest_of_client = issued_.end();
    for (auto it = issued_.begin(); it != issued_.end();) {
        // This is the same boundary valid uses: created 1000 is kept at now 4600 (1000 < 1000 is
        // false) and dropped at 4601.
        if (it->created < now - lifetime_seconds) {
            it = drop(it);
            continue;
        }
        // The post-increment captures only the first match, the client's earliest issued live
        // token. The loop never erases it, so the iterator stays usable below.
        if (it->client == client && of_client++ == 0) oldest_of_client = it;
        ++it;
    }
    if (of_client >= max_tokens_per_client) {
        drop(oldest_of_client);
    } else if (issued_.size() >= max_tokens) {
        drop(issued_.begin());
    }
    access_token entry;
    entry.object_id = object_id;
    entry.token = generate_uuid();
    entry.created = now;
    entry.client = client;
    LOG_INFO << "Generating token for object " << object_id << ": " << entry.token.substr(0, logged_prefix) << "...";
    std::string token = entry.token;
    const auto old = tokens_.find(token);
    // A repeated token text replaces the earlier entry, so the map keeps one list element per
    // text.
    if (old != tokens_.end()) drop(old->second);
    tokens_[token] = issued_.insert(issued_.end(), std::move(entry));
    return token;
}

bool access_tokens::valid(const std::string& token, const std::string& object_id, const client_address& client) const {
    if (token.empty()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = tokens_.find(token);
    if (it == tokens_.end()) return false;
    const access_token& entry = *it->second;
    return entry.object_id == object_id && entry.client == client && entry.created >= now_seconds() - lifetime_seconds;
}

std::list<access_token>::iterator access_tokens::drop(std::list<access_token>::iterator it) {
    // The map entry goes first, while the element whose token names it still exists.
    tokens_.erase(it->token);
    return issued_.erase(it);
}

std::size_t access_tokens::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tokens_.size();
}

void access_tokens::clear() {
    std::lock_guard<std::mutex> guard(lock_);
    tokens_.clear();
    issued_.clear();
}
