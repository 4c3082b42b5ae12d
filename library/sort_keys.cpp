/*
 * Computes the sort keys that the UNPREFIXED collation compares, and caches them by title bytes.
 * One process-wide state holds the current article set, the key cache and a generation counter,
 * all guarded by one shared_mutex. set_mute_prefixes swaps in a new immutable set, empties the
 * cache and raises the generation. Readers copy the set pointer under the shared lock and compute
 * keys after releasing it, so a slow computation never blocks other readers. unprefixed_title
 * stores a key only if the generation has not changed since it copied the pointer.
 */
#include "library/sort_keys.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

// When the cache holds this many entries, the next insertion empties it completely instead of
// evicting single entries.
constexpr std::size_t cache_limit = 250000;

struct sort_key_state {
    std::shared_mutex lock;
    // Starts empty, so before any set_mute_prefixes a key is only lowered and accent-folded. The
    // set is replaced and never modified, so a reader still holding the old pointer keeps a valid
    // set.
    std::shared_ptr<const string_set> prefixes = std::make_shared<const string_set>();
    // Ordered, with transparent comparison, so that the collation looks up
    // the bytes SQLite hands over without building a string.
    std::map<std::string, std::string, std::less<>> cache;
    uint64_t generation = 0;  // raised by every set_mute_prefixes
};

sort_key_state& state() {
    // Never destroyed: queries of threads still running at exit use it.
    static sort_key_state* s = new sort_key_state;
    return *s;
}

std::string compute_key(std::string_view title, const string_set& prefixes) {
    std::string lowered = str_utils::to_lower(std::string(title));
    return str_utils::remove_accents(str_utils::unprefix(lowered, prefixes), true);
}

// Compares bytes as unsigned, and a key that is a prefix of the other sorts first. For example,
// "ab" against "abc" compares equal over 2 bytes and then gives -1 on length.
int compare_keys(const std::string& a, const std::string& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace

void set_mute_prefixes(const string_list& prefixes) {
    auto set = std::make_shared<string_set>();
    for (const std::string& p : prefixes) {
        std::string entry = str_utils::to_lower(str_utils::trim(p, ' '));
        if (!entry.empty()) set->insert(entry);
    }
    // The new set is built before the lock is taken, which keeps the exclusive section short.
    sort_key_state& s = state();
    // The swap, the cache clear and the generation raise happen under one exclusive lock, so no
    // reader sees the new articles next to keys cached from the old ones.
    std::unique_lock<std::shared_mutex> guard(s.lock);
    s.prefixes = std::move(set);
    s.cache.clear();
    ++s.generation;
}

string_set mute_prefixes() {
    sort_key_state& s = state();
    std::shared_lock<std::shared_mutex> guard(s.lock);
    // Returns a copy, so the caller's set does not change after a later swap.
    return *s.prefixes;
}

std::string strip_mute_prefix(const std::string& title) {
    std::shared_ptr<const string_set> prefixes;
    {
        sort_key_state& s = state();
        std::shared_lock<std::shared_mutex> guard(s.lock);
        // Only the pointer is copied under the lock. The copied shared_ptr keeps this set alive
        // while the key is computed, even if a swap replaces it meanwhile.
        prefixes = s.prefixes;
    }
    return compute_key(title, *prefixes);
}

std::string unprefixed_title(std::string_view title) {
    sort_key_state& s = state();
    std::shared_ptr<const string_set> prefixes;
    uint64_t generation;
    {
        std::shared_lock<std::shared_mutex> guard(s.lock);
        auto it = s.cache.find(title);
        if (it != s.cache.end()) return it->second;
        prefixes = s.prefixes;
        generation = s.generation;
    }
    std::string key = compute_key(title, *prefixes);
    {
        // Another thread may store the same title between the two locks; emplace then keeps the
        // existing entry, which is equal because the generation matches.
        std::unique_lock<std::shared_mutex> guard(s.lock);
        // Articles replaced meanwhile: the key is right for this call, but
        // must not outlive the old articles in the cache.
        if (s.generation == generation) {
            // For example, with 250000 entries cached, storing a new title first empties the
            // cache, leaving just that one entry.
            if (s.cache.size() >= cache_limit) s.cache.clear();
            s.cache.emplace(std::string(title), key);
        }
    }
    return key;
}

std::string unprefixed_title(const std::string& title) { return unprefixed_title(std::string_view(title)); }

int compare_unprefixed(std::string_view a, std::string_view b) {
    sort_key_state& s = state();
    {
        std::shared_lock<std::shared_mutex> guard(s.lock);
        // The fast path applies only when both keys are cached. Otherwise each key goes through
        // unprefixed_title, which also fills the cache for later comparisons.
        auto ia = s.cache.find(a);
        if (ia != s.cache.end()) {
            auto ib = s.cache.find(b);
            if (ib != s.cache.end()) return compare_keys(ia->second, ib->second);
        }
    }
    return compare_keys(unprefixed_title(a), unprefixed_title(b));
}
