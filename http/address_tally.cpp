/*
 * Counts connections per client address by sorting the added addresses in settle; runs of equal
 * values then give each count and the longest run gives most.
 */
#include "http/address_tally.h"

#include <algorithm>

void address_tally::settle() {
    std::sort(addresses_.begin(), addresses_.end());
    most_ = 0;
    for (std::size_t i = 0; i < addresses_.size();) {
        std::size_t j = i + 1;
        while (j < addresses_.size() && addresses_[j] == addresses_[i]) ++j;
        most_ = std::max(most_, static_cast<int>(j - i));
        i = j;
    }
}

int address_tally::of(uint32_t client) const {
    // Needs settle first.
    const auto range = std::equal_range(addresses_.begin(), addresses_.end(), client);
    return static_cast<int>(range.second - range.first);
}
