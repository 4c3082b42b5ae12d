/*
 * Counts bytes held against a capacity and an optional cap per address, all under one mutex; the
 * three process-wide budgets are function-local statics made on first use. A share takes through
 * take or take_waiting and gives everything back in release, which its destructor calls. take
 * refuses at once when the bytes do not fit; take_waiting blocks on a condition variable that
 * give_back notifies.
 */
#include "http/body_budget.h"

#include <algorithm>

const std::shared_ptr<body_budget>& body_budget::process() {
    static const std::shared_ptr<body_budget> budget = std::make_shared<body_budget>(process_bytes, process_per_client);
    return budget;
}

const std::shared_ptr<body_budget>& body_budget::spill_process() {
    static const std::shared_ptr<body_budget> budget = std::make_shared<body_budget>(spill_bytes, spill_per_client);
    return budget;
}

const std::shared_ptr<body_budget>& body_budget::collect_process() {
    static const std::shared_ptr<body_budget> budget = std::make_shared<body_budget>(collect_bytes, collect_per_client);
    return budget;
}

body_budget::body_budget(int64_t capacity, int64_t per_client) : capacity_(capacity), per_client_(per_client) {}

int64_t body_budget::in_use() const {
    std::lock_guard<std::mutex> guard(lock_);
    return used_;
}

int64_t body_budget::in_use_by(uint32_t client) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = by_client_.find(client);
    return it == by_client_.end() ? 0 : it->second;
}

body_budget::shortfall body_budget::short_of(int64_t bytes, uint32_t client) const {
    std::lock_guard<std::mutex> guard(lock_);
    shortfall s;
    // Never negative: capacity 100, used 70 and 50 bytes give total 20.
    s.total = std::max<int64_t>(0, bytes - (capacity_ - used_));
    // Address 0, or no cap per address, leaves the client shortfall 0.
    if (client != 0 && per_client_ > 0) {
        auto it = by_client_.find(client);
        const int64_t held = it == by_client_.end() ? 0 : it->second;
        s.client = std::max<int64_t>(0, bytes - (per_client_ - held));
    }
    return s;
}

// Reads without locking: callers hold lock_.
bool body_budget::fits(int64_t bytes, uint32_t client) const {
    if (bytes > capacity_ - used_) return false;
    if (client != 0 && per_client_ > 0) {
        auto it = by_client_.find(client);
        const int64_t held = it == by_client_.end() ? 0 : it->second;
        if (bytes > per_client_ - held) return false;
    }
    return true;
}

void body_budget::add(int64_t bytes, uint32_t client) {
    used_ += bytes;
    // Address 0 counts in used_ only.
    if (client != 0) by_client_[client] += bytes;
}

bool body_budget::take(int64_t bytes, uint32_t client) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!fits(bytes, client)) return false;
    add(bytes, client);
    return true;
}

bool body_budget::take_waiting(int64_t bytes, uint32_t client, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock_);
    // Whether the bytes could fit an empty budget. One that never could, such as 30 MiB against a
    // 24 MiB cap per address, waits until nothing is held and then goes in alone, past the cap;
    // otherwise it would wait forever.
    const bool ever = bytes <= capacity_ && (client == 0 || per_client_ <= 0 || bytes <= per_client_);
    const auto room = [&] { return ever ? fits(bytes, client) : used_ == 0; };
    // The predicate is checked again after each wakeup; on timeout its last value is returned.
    if (!room_.wait_for(guard, wait, room)) return false;
    add(bytes, client);
    return true;
}

void body_budget::give_back(int64_t bytes, uint32_t client) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        used_ -= bytes;
        if (client != 0) {
            auto it = by_client_.find(client);
            // An entry at zero or below is erased, so the map holds only addresses that hold
            // bytes.
            if (it != by_client_.end() && (it->second -= bytes) <= 0) by_client_.erase(it);
        }
    }
    // Notifies all after unlocking: waiters ask different sizes for different addresses, so each
    // must check again.
    room_.notify_all();
}

bool body_budget::share::take(int64_t bytes) {
    // Zero or negative bytes take nothing and succeed.
    if (bytes <= 0) return true;
    // Without a budget the bytes are counted only in held_.
    if (budget_ && !budget_->take(bytes, client_)) return false;
    held_ += bytes;
    return true;
}

bool body_budget::share::take_waiting(int64_t bytes, std::chrono::milliseconds wait) {
    if (bytes <= 0) return true;
    if (budget_ && !budget_->take_waiting(bytes, client_, wait)) return false;
    held_ += bytes;
    return true;
}

void body_budget::share::release() {
    if (budget_ && held_ > 0) budget_->give_back(held_, client_);
    // Zeroed so a second release, such as the destructor's, gives nothing back twice.
    held_ = 0;
}
