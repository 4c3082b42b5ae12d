/*
 * Groups the sets by mask once, at construction; a test then masks the address once per distinct
 * mask and looks the result up in that mask's hash set.
 */
#include "utils/ipmask_set.h"

ipmask_set::ipmask_set(const std::vector<pt::ipmask>& sets) {
    for (const pt::ipmask& m : sets) {
        const uint32_t mask = m.mask.ldata;
        auto group = by_mask_.begin();
        while (group != by_mask_.end() && group->first != mask) ++group;
        if (group == by_mask_.end()) {
            by_mask_.emplace_back(mask, std::unordered_set<uint32_t>());
            group = by_mask_.end() - 1;
        }
        // The value is stored already masked, so host bits in a set's value never stop ip & mask
        // from matching it.
        group->second.insert(m.value.ldata & mask);
    }
}

bool ipmask_set::contains(pt::ipaddress ip) const {
    for (const auto& [mask, values] : by_mask_) {
        if (values.count(ip.ldata & mask) != 0) return true;
    }
    return false;
}
