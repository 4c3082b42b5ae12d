#pragma once
// ipmask_set: a union of address sets (pt::ipmask) with a membership test
// whose cost grows with the number of different masks among them, not with
// the number of sets: the sets are kept by mask, each mask's values in a
// hash set. Sets read from address lists have whole-byte masks, so a test
// looks at 16 masks at most however long the list is. Built once, read
// from one thread (or shared read-only).
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/ipaddress.h"
#include "runtime/ipmask.h"

class ipmask_set {
public:
    ipmask_set() = default;
    explicit ipmask_set(const std::vector<pt::ipmask>& sets);

    // Whether one of the sets holds the address (false for no set).
    bool contains(pt::ipaddress ip) const;
    bool empty() const { return by_mask_.empty(); }

private:
    // Mask, and the values (under it) of the sets with that mask.
    std::vector<std::pair<uint32_t, std::unordered_set<uint32_t>>> by_mask_;
};
