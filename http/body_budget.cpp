#include "http/body_budget.h"

const std::shared_ptr<body_budget>& body_budget::process() {
    static const std::shared_ptr<body_budget> budget = std::make_shared<body_budget>(process_bytes);
    return budget;
}

body_budget::body_budget(int64_t capacity) : capacity_(capacity) {}

int64_t body_budget::in_use() const {
    std::lock_guard<std::mutex> guard(lock_);
    return used_;
}

bool body_budget::share::take(int64_t bytes) {
    if (bytes <= 0) return true;
    if (!budget_) {
        held_ += bytes;
        return true;
    }
    std::lock_guard<std::mutex> guard(budget_->lock_);
    if (bytes > budget_->capacity_ - budget_->used_) return false;
    budget_->used_ += bytes;
    held_ += bytes;
    return true;
}

void body_budget::share::release() {
    if (budget_ && held_ > 0) {
        std::lock_guard<std::mutex> guard(budget_->lock_);
        budget_->used_ -= held_;
    }
    held_ = 0;
}
