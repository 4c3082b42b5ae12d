#include "http/refusal_log.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace {

std::atomic<long long> default_ms{0};  // 0: 10 s

using clock = refusal_log::clock;

// Every refusal_log of the process, and the earliest end of an interval
// that holds a count (max: none), so that write_due has nothing to do
// until then.
struct log_registry {
    std::mutex lock;  // before a log's own lock, never after it
    std::set<refusal_log*> logs;
    std::atomic<clock::rep> next_due{clock::time_point::max().time_since_epoch().count()};
};

// Never destroyed: a log may go away during the exit.
log_registry& registry() {
    static log_registry* r = new log_registry;
    return *r;
}

}  // namespace

refusal_log::refusal_log(std::string what, log_level level, std::chrono::milliseconds interval)
    : what_(std::move(what)), level_(level), interval_(interval) {
    log_registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.logs.insert(this);
}

refusal_log::~refusal_log() {
    {
        log_registry& r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        r.logs.erase(this);
    }
    clock::time_point closes;
    const long count = take_count(clock::now(), true, closes);
    if (count > 0) write_count(count);
}

std::chrono::milliseconds refusal_log::default_interval() {
    const long long ms = default_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::seconds(10);
}

void refusal_log::set_default_interval_for_testing(std::chrono::milliseconds interval) {
    default_ms.store(interval.count());
}

bool refusal_log::due(long& also, long count, clock::time_point now) {
    clock::time_point closes;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!logged_ || now - last_ >= interval_) {
            logged_ = true;
            last_ = now;
            also = skipped_;
            skipped_ = 0;
            return true;
        }
        const bool first = skipped_ == 0;
        skipped_ += std::max(1L, count);
        if (!first) return false;
        closes = last_ + interval_;
    }
    // The first count of this interval: write_due is to look at it when the
    // interval is over. (Set under the registry's lock, so that a write_due
    // running meanwhile, which sets the next end itself, either saw the
    // count or is followed by this.)
    log_registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    const clock::rep at = closes.time_since_epoch().count();
    if (at < r.next_due.load()) r.next_due.store(at);
    return false;
}

long refusal_log::take_count(clock::time_point now, bool over_or_not, clock::time_point& closes) {
    std::lock_guard<std::mutex> guard(lock_);
    closes = clock::time_point::max();
    if (skipped_ == 0) return 0;
    if (!over_or_not && now - last_ < interval_) {
        closes = last_ + interval_;
        return 0;
    }
    const long count = skipped_;
    skipped_ = 0;
    logged_ = false;  // the next refusal is written at once
    return count;
}

void refusal_log::write_count(long count) const {
    log_line line(level_, __FILE__, __LINE__);
    line << what_ << " (" << count << " refused since the last report)";
}

void refusal_log::write_due(clock::time_point now) {
    log_registry& r = registry();
    if (now.time_since_epoch().count() < r.next_due.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(r.lock);
    clock::time_point next = clock::time_point::max();
    for (refusal_log* log : r.logs) {
        clock::time_point closes;
        const long count = log->take_count(now, false, closes);
        // Written under the registry's lock: the log cannot go away meanwhile.
        if (count > 0) log->write_count(count);
        next = std::min(next, closes);
    }
    r.next_due.store(next.time_since_epoch().count());
}

void refusal_log::write_pending() {
    log_registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (refusal_log* log : r.logs) {
        clock::time_point closes;
        const long count = log->take_count(clock::now(), true, closes);
        if (count > 0) log->write_count(count);
    }
    r.next_due.store(clock::time_point::max().time_since_epoch().count());
}

void note_more(log_line& line, long also) {
    if (also > 0) line << " (" << also << " more refused since the last report)";
}
