#include "http/refusal_log.h"

#include "runtime/logger.h"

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
