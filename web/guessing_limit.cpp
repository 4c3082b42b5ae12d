#include "web/guessing_limit.h"

#include <algorithm>

#include "runtime/logger.h"

guessing_limit::guessing_limit(const settings& limits) : limits_(limits) {}

int64_t guessing_limit::held_for(pt::ipaddress address, pt::datetime now) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = index_.find(address.ldata);
    if (found == index_.end()) return 0;
    record& r = *found->second;
    if (now >= r.held_until) {
        if (now - r.last_wrong >= limits_.forget_after.count()) {
            records_.erase(found->second);
            index_.erase(found);
        }
        return 0;
    }
    // A clock set back: never longer than the hold itself.
    if (r.held_until - now > r.delay) r.held_until = now + r.delay;
    return r.held_until - now;
}

bool guessing_limit::note_wrong(pt::ipaddress address, uint64_t credentials, pt::datetime now) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = index_.find(address.ldata);
    if (found == index_.end()) {
        if (limits_.max_addresses == 0) return false;
        if (records_.size() >= limits_.max_addresses) {
            index_.erase(records_.back().address);
            records_.pop_back();
        }
        record fresh;
        fresh.address = address.ldata;
        fresh.window_start = now;
        fresh.last_wrong = now;
        records_.push_front(fresh);
        found = index_.emplace(address.ldata, records_.begin()).first;
    } else {
        record& r = *found->second;
        if (now - r.last_wrong >= limits_.forget_after.count()) {
            r = record();
            r.address = address.ldata;
            r.window_start = now;
        } else if (r.wrong > 0 && r.last_credentials == credentials) {
            return false;  // the same wrong ones again
        }
        records_.splice(records_.begin(), records_, found->second);
    }
    record& r = *found->second;
    r.last_credentials = credentials;
    r.last_wrong = now;
    if (r.delay > 0) {
        r.delay = std::min<int64_t>(r.delay * 2, limits_.max_delay.count());
        r.held_until = now + r.delay;
        return false;
    }
    if (now - r.window_start >= limits_.window.count()) {
        r.window_start = now;
        r.wrong = 0;
    }
    if (++r.wrong < limits_.attempts) return false;
    r.delay = std::max<int64_t>(limits_.first_delay.count(), 1);
    r.held_until = now + r.delay;
    LOG_WARN << "Wrong passwords: " << r.wrong << " from " << pt::iptostring(address).str() << " within "
             << limits_.window.count() / 1000 << " s; its further attempts are held off, " << r.delay / 1000.0
             << " s at first and up to " << limits_.max_delay.count() / 1000 << " s";
    return true;
}

std::size_t guessing_limit::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_.size();
}
