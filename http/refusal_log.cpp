#include "http/refusal_log.h"

#include <atomic>

#include "runtime/logger.h"

namespace {

std::atomic<long long> default_ms{0};  // 0: 10 s

}  // namespace

std::chrono::milliseconds refusal_log::default_interval() {
    const long long ms = default_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::seconds(10);
}

void refusal_log::set_default_interval_for_testing(std::chrono::milliseconds interval) {
    default_ms.store(interval.count());
}

bool refusal_log::due(long& also) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < interval_) {
        ++skipped_;
        return false;
    }
    logged_ = true;
    last_ = now;
    also = skipped_;
    skipped_ = 0;
    return true;
}

void note_more(log_line& line, long also) {
    if (also > 0) line << " (" << also << " more refused since the last report)";
}
