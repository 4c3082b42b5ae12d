#pragma once
// One GENA subscription of a service.
//
// Event keys count per subscriber, as UPnP Device Architecture 1.0 asks:
// the initial event carries SEQ 0, every later event to that subscriber one
// more, wrapping from 4294967295 to 1. Control points check the count and
// treat a gap as a missed event (some resubscribe at once), so keys are
// never shared between subscribers nor skipped.
#include <cstdint>
#include <string>

#include "runtime/datetime.h"

struct subscriber {
    std::string sid;            // without "uuid:"
    std::string callback_host;  // a dotted IPv4 address
    int callback_port = 0;
    std::string callback_path;
    std::string requester;      // the address that subscribed (dotted)
    pt::datetime expiry = 0;    // UTC: last (re)subscription + its time-out
    bool initial_sent = false;  // the initial event went out (SEQ 0)
    uint32_t next_key = 0;      // SEQ of the next event

    // The key for the next event, and the count moved on.
    uint32_t next_event_key();
};
