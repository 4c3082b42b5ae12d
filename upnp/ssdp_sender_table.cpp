#include "upnp/ssdp_sender_table.h"

#include <algorithm>

ssdp_sender_table::ssdp_sender_table(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

ssdp_sender_table::sender_state& ssdp_sender_table::touch(uint32_t address, const sender_state& fresh) {
    const auto it = index_.find(address);
    if (it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }
    if (index_.size() >= capacity_) forget_oldest();
    order_.emplace_front(address, fresh);
    index_.emplace(address, order_.begin());
    return order_.front().second;
}

ssdp_sender_table::sender_state* ssdp_sender_table::find(uint32_t address) {
    const auto it = index_.find(address);
    return it == index_.end() ? nullptr : &it->second->second;
}

std::pair<uint32_t, ssdp_sender_table::sender_state*> ssdp_sender_table::oldest() {
    if (order_.empty()) return {0, nullptr};
    return {order_.back().first, &order_.back().second};
}

void ssdp_sender_table::forget_oldest() {
    if (order_.empty()) return;
    index_.erase(order_.back().first);
    order_.pop_back();
}

void ssdp_sender_table::clear() {
    index_.clear();
    order_.clear();
}
