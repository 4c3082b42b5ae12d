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
//   - the sender is in the allowed list (see the filter below);
//   - MAN is exactly "\"ssdp:discover\"" (quotes included, case-sensitive);
//   - MX is present, not empty and not negative (text that is no number
//     reads as 0);
// anything else is dropped without an answer and without a log line. An
// accepted search logs "Processing SSDP M-SEARCH message with ST=<st>"
// (verbose) and goes to the policy (upnp/ssdp_policy.h), which decides
// what is answered, when and to whom, and which senders are held off. The
// listener serves it: it reads, sends the answers the policy has due,
// keeps the kernel's filter as the policy asks, tells it the senders its
// answers did not reach, and sleeps until the policy's next event (the
// wait rounded up to whole milliseconds, never a poll for an event less
// than one away) or the next datagram.
//
// Reading. Without the holds, hosts sending searches faster than the
// listener reads them fill the socket's receive buffer, and the kernel
// drops every other searcher's datagram before the policy ever sees it.
// The listener asks for a receive buffer of receive_buffer bytes (as far
// as the system grants it), so that a flood does not overflow it while the
// listener waits for the processor; it reads the waiting datagrams
// read_batch at a time in one system call (recvmmsg), without a poll for
// each, and drops those of held senders at the cost of one lookup. The
// kernel's filter drops the senders the policy names (filter_choice); it
// is rebuilt (its senders chosen, whether or not they then change) at most
// every filter_batch_ms, and never sooner than filter_cost_share times what
// its last upkeep took after it: what keeping it costs stays bounded
// however many hosts flood.
//
// The filter is replaced as holds begin and end. When the kernel refuses
// a filter, the socket is left with none that drops anyone (the held
// senders are then dropped as they are read): "The SSDP socket refused its
// sender filter. Error= <reason>" (warning, once until it takes one again,
// which logs "The SSDP socket takes its sender filter again"), and the
// filter is tried again after filter_retry_ms. When even the old filter
// cannot be removed, the socket is opened again, since a new one has none:
// "The SSDP socket kept a sender filter it could not remove. Error=
// <reason>; opening the socket again" (the answers waiting are dropped: a
// new socket answers only once it has read a datagram), as the first time,
// retried every setup_retry_ms while it fails.
// The filter also holds the allowed-address list (settings.allowed_sets):
// the kernel drops the datagrams of a sender outside it before they are
// queued, so that such a sender, which is never answered and so never held
// off, cannot take the listener's time or its receive buffer. The sets are
// asked again at each set-up and every allowed_check_ms, and the filter
// replaced when they changed (a new list, an address of this computer
// gained or lost). A list of more than pt::max_admitted_sets sets is left
// to the listener, which drops such senders as it reads them: "The UPnP
// allowed-address list makes <n> address sets, more than the <max> the
// SSDP socket's filter takes; senders outside it are dropped as they are
// read" (warning, once until the list fits again). The listener checks
// every sender against the list as well, also while the kernel has no
// filter (refused, or not yet set): against the sets it last asked for,
// kept by mask (utils/ipmask_set.h), so that a datagram costs the same
// whatever the list's length; without allowed_sets, settings.is_allowed
// decides.
//
// Sending. Each answer is copied from the texts the listener keeps
// (ssdp_answer_texts: made once a second and once for each target asked),
// not made anew. Due answers go out from the listener's own socket, which
// never waits for room in its send buffer: answers to hosts that do not
// answer their neighbour's address requests (forged senders of this
// computer's network, a phone that has left) wait there until the kernel
// gives up on them (about 3 s), and would otherwise stall the listener while
// its receive buffer overflows. The listener asks for a send buffer of
// send_buffer bytes (as far as the system grants it: the kernel counts twice
// as much), room for about 3 200 answers (1.25 KB each in the kernel's
// measure): nearly what the common bounds let out over those 3 s. An answer
// that cannot go out at once is dropped (with the rest of its search's
// answers), and so are those of senders that are not new while the send
// buffer holds three quarters of what it may: the last quarter is kept for
// new searchers. The dropped answers are counted and logged at most every
// 10 s: "Dropped <n> SSDP answers that could not be sent at once. Last reason=
// <reason>" (warning). The socket reports what answers meet on their way
// (IP_RECVERR; "The SSDP socket does not report answers that reach no host.
// Error= <reason>" when refused, warning, at each set-up): the listener
// reads those reports at every turn, and the senders whose answers reached
// no host are not answered for a while (see ssdp_policy::unreachable). A
// failed read of them logs "Error when reading what the SSDP answers met.
// Error= <reason>" (warning) and ends them until the next set-up. Nothing a
// datagram holds can end the thread.
//
// Stop (signal, then waitfor, by the owner; the destructor does both): the
// announcer is stopped, which sends its final bye-bye cycle while we still
// hold the group; then the group is left ("Error when dropping multicast
// membership on SSDP server socket. Error= <reason>" on failure) and the
// socket closed. Waiting answers are dropped.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/datagram_batch.h"
#include "runtime/ipmask.h"
#include "runtime/ipmsgserver.h"
#include "runtime/thread.h"
#include "upnp/ssdp_answer_texts.h"
#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_notifier.h"
#include "upnp/ssdp_policy.h"
#include "upnp/ssdp_responder.h"
#include "upnp/ssdp_search.h"
#include "upnp/ssdp_settings.h"
#include "utils/ipmask_set.h"

class ssdp_server : public pt::ipmsgserver, public pt::thread {
public:
    // Largest datagram read; the rest of a longer one is cut.
    static constexpr int max_datagram = 1024;

    ssdp_server(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings);
    ~ssdp_server() override;

    // Reads an M-SEARCH datagram: false when it is not a well-formed search
    // (see above; the sender is not checked here). Fills st and mx.
    static bool parse_search(std::string_view datagram, ssdp_search& out);

    // Whether the set-up succeeded (the socket listens and the announcer runs).
    bool ready() const { return ready_.load(); }

    // The milliseconds to wait from `now` for an event due at `next`,
    // rounded up, at most `limit` (0 when it is due).
    static int wait_ms(ssdp_responder::clock::time_point now, ssdp_responder::clock::time_point next, int limit);

protected:
    // Records the socket and sets SO_REUSEADDR: "Error when configuring
    // reuse on SSDP server socket. Error code= <n>" and a failed set-up when
    // refused.
    void sockopt(int socket) override;
    void execute() override;
    void cleanup() override;

private:
    using clock = ssdp_responder::clock;
    // After a refused filter, the time until the next try.
    static constexpr int filter_retry_ms = 5000;
    // Between two rebuilds of the filter at least this long, and twenty
    // times what the last rebuild took: the holds that begin and end
    // meanwhile reach the kernel together (the listener drops the held
    // senders as it reads them meanwhile), so that the filter never takes
    // more than a twentieth of the listener's time, whatever the number of
    // held senders.
    static constexpr int filter_batch_ms = 10;
    static constexpr int filter_cost_share = 20;
    // Datagrams read by one system call.
    static constexpr int read_batch = 64;
    // The receive buffer asked for (the kernel counts twice as much), as
    // far as the system grants it: about 40 ms of a flood at 100 000
    // datagrams a second; and the send buffer (see above).
    static constexpr int receive_buffer = 2 * 1024 * 1024;
    static constexpr int send_buffer = 2 * 1024 * 1024;
    // Between two reports of dropped answers.
    static constexpr int drop_report_ms = 10000;
    // Errors of the socket's error queue read at each turn at most.
    static constexpr int max_errors_read = 64;

    bool set_up();
    // Reads and handles the waiting datagrams, a few batches at most; false
    // when none waited.
    bool read_datagrams();
    void handle_datagram(pt::ipaddress sender, int port, const char* data, int length);
    // Reads what the answers met (the socket's error queue) and tells the
    // policy the senders they did not reach.
    void read_unreachable();
    // Sends the answers the policy has due.
    void send_due_answers();
    // Whether the send buffer holds three quarters of what it may (false
    // when the socket cannot tell).
    bool send_buffer_crowded() const;
    // Logs the answers dropped since the last report, when it is time.
    void report_dropped_answers();
    // Milliseconds until the policy's next event or the filter may be
    // tried again, at most `limit`.
    int time_to_next_event(int limit) const;
    // Gives the kernel the senders held off now and those admitted, when
    // they changed.
    void update_filter();
    // Asks for the admitted senders when it is time (or at once, `force`).
    void check_allowed(bool force);
    // Whether the sender is in the allowed list: the sets of the last
    // check_allowed (looked up in a time that does not grow with the list),
    // or settings.is_allowed without allowed_sets.
    bool admits(pt::ipaddress sender) const;
    // Opens the socket again (a failed one is retried by the loop).
    bool reopen();

    std::shared_ptr<const ssdp_identity> identity_;
    ssdp_settings settings_;
    int socket_ = -1;
    bool joined_ = false;
    std::atomic<bool> ready_{false};

    // The datagrams of one read.
    pt::datagram_batch batch_{read_batch, max_datagram};
    ssdp_policy policy_;
    // The answers' texts, and the bytes of the one being sent.
    ssdp_answer_texts answer_texts_;
    std::string answer_;
    // Whether the socket reports what answers meet (IP_RECVERR), and the
    // senders the last read found unreachable.
    bool errors_reported_ = false;
    std::vector<pt::ipaddress> unreachable_;
    // The answers dropped since the last report, the reason of the last
    // one, and when the next report may come.
    long long dropped_answers_ = 0;
    std::string drop_reason_;
    clock::time_point drop_report_at_;
    // Whether the admitted senders changed or the filter waits for a
    // retry; the earliest time for the next try after a refusal, and
    // whether the last try was refused; the earliest time of the next
    // rebuild; whether the socket must be opened again.
    bool filter_changed_ = false;
    clock::time_point filter_retry_at_;
    clock::time_point filter_next_at_;
    bool filter_refused_ = false;
    bool reopen_ = false;
    // The senders the filter is to admit (nullopt: every one), when to ask
    // again, and whether the list had more sets than the filter takes; the
    // senders the kernel's filter admits now.
    std::optional<std::vector<pt::ipmask>> admitted_;
    clock::time_point allowed_check_at_;
    bool too_many_sets_ = false;
    std::optional<std::vector<pt::ipmask>> kernel_admitted_;
    // Every set of the list, as the listener checks senders against it
    // (nullopt: every sender), also beyond what the kernel's filter takes.
    std::optional<std::vector<pt::ipmask>> listener_sets_;
    ipmask_set listener_admitted_;
    ssdp_notifier notifier_;
};
