#pragma once
// ssdp_server: the SSDP listener thread. It binds the any address on the
// SSDP port (SO_REUSEADDR, so other SSDP stacks of the machine can share
// it), joins the group on the announced interface, answers the M-SEARCH
// requests it accepts, and owns the announcer (ssdp_notifier).
//
// Set-up: bind and join; any failure logs "Error when setting up SSDP
// server. Waiting to retry. Error= <reason>" and is retried every
// setup_retry_ms until it works or the thread is stopped (the HTTP side
// serves meanwhile). Then "SSDP server ready. Starting to listen" and the
// announcer starts.
//
// Each datagram is read and parsed on its own (parse_search): the end of
// the datagram ends its header block, so two senders' headers never mix.
// A search is accepted when
//   - its first line is a request line with the method M-SEARCH (every
//     other method, the NOTIFYs of other devices and our own among them,
//     is dropped);
//   - the sender passes settings.is_allowed;
//   - MAN is exactly "\"ssdp:discover\"" (quotes included, case-sensitive);
//   - MX is present, not empty and not negative (text that is no number
//     reads as 0);
// anything else is dropped without an answer and without a log line. An
// accepted search logs "Processing SSDP M-SEARCH message with ST=<st>"
// (verbose) and its answers wait answer_delay_ms(MX) in the listener's
// queue. A search is dropped (logged at debug level) when
//   - no target matches it (nothing to answer);
//   - it repeats a waiting search (same sender address, port and ST);
//   - max_pending_searches wait already, or max_pending_per_source from the
//     same sender address;
//   - its answers exceed what the sender address may still get (a bucket
//     of answer_burst answers, refilled by answers_per_second), so that a
//     flood of searches makes no flood of answers.
// A sender address whose search is dropped for one of its own limits (its
// waiting searches, its answer budget) is held off: the kernel drops its
// datagrams before they are queued on the socket (pt::psockdropsenders,
// at most pt::max_dropped_senders addresses; the others, and a kernel that
// refuses the filter, are dropped as soon as they are read), until it has
// room in the queue again and its budget has refilled to half the burst.
// Without that, a host sending searches faster than the listener reads
// them fills the socket's receive buffer, and the kernel drops every other
// searcher's datagram before the limits above ever see it.
// Due answers go out from the listener's own socket. Nothing a datagram
// holds can end the thread.
//
// Stop (signal, then waitfor, by the owner; the destructor does both): the
// announcer is stopped, which sends its final bye-bye cycle while we still
// hold the group; then the group is left ("Error when dropping multicast
// membership on SSDP server socket. Error= <reason>" on failure) and the
// socket closed. Waiting answers are dropped.
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ipmsgserver.h"
#include "runtime/thread.h"
#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_notifier.h"
#include "upnp/ssdp_responder.h"
#include "upnp/ssdp_search.h"
#include "upnp/ssdp_settings.h"

class ssdp_server : public pt::ipmsgserver, public pt::thread {
public:
    // Largest datagram read; the rest of a longer one is cut.
    static constexpr int max_datagram = 1024;

    ssdp_server(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings);
    ~ssdp_server() override;

    // Reads an M-SEARCH datagram: false when it is not a well-formed search
    // (see above; the sender is not checked here). Fills st and mx.
    static bool parse_search(const std::string& datagram, ssdp_search& out);

    // Whether the set-up succeeded (the socket listens and the announcer runs).
    bool ready() const { return ready_.load(); }

protected:
    // Records the socket and sets SO_REUSEADDR: "Error when configuring
    // reuse on SSDP server socket. Error code= <n>" and a failed set-up when
    // refused.
    void sockopt(int socket) override;
    void execute() override;
    void cleanup() override;

private:
    bool set_up();
    void handle_datagram();
    void queue_search(const ssdp_search& search);
    void send_due_answers();
    // Milliseconds until the first waiting answer is due or the first hold
    // ends, at most `limit`.
    int time_to_next_event(int limit) const;
    // Holds the sender off (see above) until it may be answered again.
    void hold_off(pt::ipaddress sender);
    // Ends the holds that are over.
    void release_held();
    // Gives the kernel the senders held off now, when they changed.
    void update_filter();

    std::shared_ptr<const ssdp_identity> identity_;
    ssdp_settings settings_;
    int socket_ = -1;
    bool joined_ = false;
    std::atomic<bool> ready_{false};
    // The answers a sender address may still get (see above).
    struct answer_budget {
        double tokens = 0;
        ssdp_responder::clock::time_point updated;
    };
    // Takes `answers` from the sender's budget; false when they do not fit.
    bool take_answers(pt::ipaddress sender, int answers);

    std::deque<ssdp_responder> pending_;
    std::unordered_map<uint32_t, answer_budget> budgets_;
    // The senders held off, and until when.
    std::unordered_map<uint32_t, ssdp_responder::clock::time_point> held_;
    // The senders the kernel drops now; whether it refused the filter.
    std::vector<pt::ipaddress> dropped_;
    bool filter_refused_ = false;
    ssdp_notifier notifier_;
};
