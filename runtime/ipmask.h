#pragma once
// pt::ipmask: a set of IPv4 addresses given by a mask and a value: an
// address belongs to it when its bits under the mask equal those of the
// value (10.1.2.0 under 255.255.255.0 is 10.1.2.*; a mask of 0.0.0.0 takes
// every address). Both are kept in network order, as pt::ipaddress.
#include <cstdint>

#include "runtime/ipaddress.h"

namespace pt {

struct ipmask {
    ipaddress value{0u};
    ipaddress mask{0xffffffffu};

    bool matches(ipaddress ip) const { return (ip.ldata & mask.ldata) == (value.ldata & mask.ldata); }
    bool operator==(const ipmask& other) const {
        return mask == other.mask && (value.ldata & mask.ldata) == (other.value.ldata & other.mask.ldata);
    }
    bool operator!=(const ipmask& other) const { return !(*this == other); }
};

}  // namespace pt
