#pragma once
// The settings of the SSDP listener, announcer and answers. The defaults are
// the protocol's: the group 239.255.255.250 port 1900, a lifetime of 1800 s
// in every announcement, 100 ms between the datagrams of a cycle, an alive
// cycle every 10 s, 1 s of quiet between the first bye-bye cycle and the
// first alive cycle, 5 s between failed set-ups and failed first cycles.
// Tests choose a port of their own and short times, and decide the answer
// delays, so that nothing waits on the clock.
#include <functional>
#include <optional>
#include <vector>

#include "runtime/ipaddress.h"
#include "runtime/ipmask.h"

struct ssdp_settings {
    ssdp_settings();

    pt::ipaddress group;  // 239.255.255.250
    int port = 1900;
    // The announced address: the interface that joins the group and sends
    // the announcements.
    pt::ipaddress interface_address;  // 127.0.0.1 until the UPnP server sets it

    int max_age = 1800;        // seconds
    int message_gap_ms = 100;  // after every datagram of a cycle
    int alive_interval_ms = 10000;
    int first_alive_delay_ms = 1000;
    int initial_retry_ms = 5000;  // after a failed first bye-bye cycle
    int setup_retry_ms = 5000;    // after a failed socket set-up

    // Searches whose answers wait at once. A quarter of the places is kept
    // for new senders, another for them and rare ones (see ssdp_policy).
    // One small datagram yields several answers, so this bounds what a
    // flood of searches can make us send at once: 512 places hold 100
    // "ssdp:all" searches a second (600 answers of about 350 bytes) waiting
    // up to MX 5 with room to spare.
    int max_pending_searches = 512;
    // Searches of one sender address that may wait at once (a repeat of a
    // waiting search, same address, port and target, counts like any other
    // search, but is not queued twice).
    int max_pending_per_source = 8;
    // Answers one sender address may get: a burst of answer_burst, then
    // answers_per_second. One "ssdp:all" takes six.
    int answer_burst = 60;
    int answers_per_second = 20;
    // Answers all senders together may get: a burst of all_answer_burst,
    // then all_answers_per_second, shared out by ssdp_policy (new senders
    // first, then rare ones, then busy ones). 1 200 answers a second are
    // about 420 KB/s, 3.4 Mbit/s: what a home network carries without harm,
    // and twice what 100 "ssdp:all" searches a second ask. A sender that
    // sent no search for quiet_ms is new again.
    int all_answer_burst = 1200;
    int all_answers_per_second = 1200;
    int quiet_ms = 10000;

    // The delay of the answers to a search with this MX value, in
    // milliseconds. Default: none for MX 0, else random_number() modulo
    // min(MX, 10) whole seconds (0 to 9 s).
    std::function<int(int mx)> answer_delay_ms;
    // Whether a searcher may be answered, asked for each datagram, when
    // allowed_sets is null (a test's own rule). Null: every address.
    std::function<bool(pt::ipaddress)> is_allowed;
    // The same senders as address sets (nullopt: every sender), for the
    // socket's filter: the kernel drops the datagrams of any other sender
    // before they are queued, so that a flood from outside the list costs
    // the listener nothing. Asked at each set-up and every
    // allowed_check_ms, since the list and this computer's addresses, which
    // "localhost" and "subnet" stand for, may change. The listener checks
    // each sender against the same sets. Null: the filter admits every
    // sender and is_allowed alone decides.
    std::function<std::optional<std::vector<pt::ipmask>>()> allowed_sets;
    int allowed_check_ms = 1000;

    // The default delay (see above).
    static int default_answer_delay_ms(int mx);
};
