#pragma once
// One accepted M-SEARCH: its search target, its sender and its MX value.
#include <string>

#include "runtime/ipaddress.h"

struct ssdp_search {
    std::string st;
    pt::ipaddress address;
    int port = 0;
    int mx = 0;
};
