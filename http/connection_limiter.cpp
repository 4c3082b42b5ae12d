/*
 * Counts the open connections of each IPv4 address under one mutex. acquire raises the count and
 * returns a slot whose destructor lowers it again. An entry is erased when its count reaches zero.
 */
#include "http/connection_limiter.h"

connection_limiter::slot::slot(std::shared_ptr<connection_limiter> owner, uint32_t address)
    : owner_(std::move(owner)), address_(address) {}

connection_limiter::slot::~slot() { owner_->release(address_); }

connection_limiter::connection_limiter(int per_client) : per_client_(per_client) {}

std::unique_ptr<connection_limiter::slot> connection_limiter::acquire(pt::ipaddress client) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        int& n = held_[client.ldata];
        if (per_client_ > 0 && n >= per_client_) return nullptr;
        ++n;
    }
    // The slot holds a shared_ptr to the limiter, which keeps the limiter alive until the last
    // connection gives back its slot.
    return std::make_unique<slot>(shared_from_this(), client.ldata);
}

int connection_limiter::held(pt::ipaddress client) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = held_.find(client.ldata);
    return it == held_.end() ? 0 : it->second;
}

void connection_limiter::release(uint32_t address) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = held_.find(address);
    if (it == held_.end()) return;
    if (--it->second <= 0) held_.erase(it);
}
