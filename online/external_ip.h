#pragma once
// external_ip: the computer's external (internet-side) address, asked of an
// outside service and kept for five minutes, process-wide.
//
// The service is "http://<host>:<port><path>" from network/external_ip/host,
// port and path; it answers with the caller's address as the first line of
// a plain-text body. Tests point those settings at a fake service on
// 127.0.0.1 and hand in a clock.
//
// The answer comes from outside over plain HTTP and decides who counts as
// "subnet" for the access checks, so it is taken only when it is a literal
// IPv4 address (white space trimmed) that can be a public one: private,
// loopback, unspecified, link-local, multicast and reserved addresses are
// refused, as is any non-2xx answer. A refused or failed lookup gives "" and
// is itself remembered for a minute, so that while the service is
// unreachable not every access check waits for an outbound time-out.
//
// Threads: any thread may call get(). One refresh runs at a time; callers
// that arrive meanwhile get the value held so far (possibly "") at once,
// never wait for the service.
#include <string>

#include "runtime/utc_clock.h"

class external_ip {
public:
    static constexpr int cache_seconds = 300;
    static constexpr int failure_cache_seconds = 60;
    static constexpr int connect_timeout_ms = 3000;
    static constexpr int total_timeout_ms = 5000;

    // The external address, or "" when it cannot be obtained.
    static std::string get();

    // The address that a service's answer (a whole body) names, or "" when
    // the answer is not usable (see above).
    static std::string parse_answer(const std::string& body);

    // Tests: the clock of the cache (an empty function restores the system
    // clock), and a reset that forgets the cached address and times.
    static void set_clock(utc_clock clock);
    static void reset();
};
