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
// (verbose) and its answers wait answer_delay_ms(MX) in the listener's
// queue. A search is dropped (logged at debug level) when
//   - no target matches it (nothing to answer);
//   - max_pending_per_source searches of its sender address wait already;
//   - its answers exceed what the sender address may still get (a bucket
//     of answer_burst answers, refilled by answers_per_second);
//   - it repeats a waiting search (same sender address, port and ST): it
//     has passed the two checks above, which count it against its sender
//     like any other search (its answers taken from the bucket), but its
//     answers are on their way already;
//   - the queue (max_pending_searches) or the answers all senders together
//     may still get (all_answer_burst, refilled by all_answers_per_second)
//     have no room for it. The last quarter of each is kept for quiet
//     senders, whose previous search came quiet_ms or longer ago (or
//     never): a searcher that sends one datagram finds room however many
//     hosts flood, and a flood of searches makes no flood of answers.
// While the common bounds refuse searches or hosts are held off (and
// careful_ms after the last refusal or hold), the search of a modest
// sender (quiet, or whose previous search came modest_gap_ms or longer
// ago: a TV that looks every few seconds) stands by instead: until its answers' delay, and at least observe_ms
// (within MX less half a second), it waits outside the queue, and counts
// against its sender's own bounds as a waiting search; a socket that sends
// more than standby_copies searches meanwhile (control points send a
// search two or three times) floods: its standing search is dropped and
// its sender held off as below. When its time comes, a search that stood by
// may take the whole of the common bounds (it is dropped when even they
// have no room). A flood forged from ever new addresses looks like quiet
// searchers at its first datagram from each, and gives itself away by the
// next ones; at most max_standby searches stand by (a search beyond them is
// dropped).
// A sender address whose search is dropped for one of its own bounds, or
// for the common ones while it is not modest (it is beyond its share), is
// held off: the kernel drops its datagrams before they are queued on the
// socket (pt::psockfiltersenders: at most max_filter_senders, those that
// sent the most while held first; the others are dropped as soon as they
// are read, at the cost of one lookup). At most max_held senders are held
// at once: beyond them, a new hold takes the place of the one that would
// end first. The hold lasts a minute at most, and until
//   - for its own bounds: fewer than max_pending_per_source of its searches
//     wait and its bucket holds half the burst again; twice that time for
//     each hold that begins within quiet_ms of the end of the one before,
//     so that a host that floods on is let go ever more rarely;
//   - for the common ones: its turn. The senders refused for them are let
//     go one after the other, each when the common bounds have made room
//     for one more search (its answers at all_answers_per_second, a place
//     in the queue): each gets its share, once per round.
// Once a hold has ended, the host is answered as any other.
// Without the holds, hosts sending searches faster than the listener reads
// them fill the socket's receive buffer, and the kernel drops every other
// searcher's datagram before the bounds above ever see it. The listener
// asks for a receive buffer of receive_buffer bytes (as far as the system
// grants it), so that a flood does not overflow it while the listener waits
// for the processor; it reads the waiting datagrams read_batch at a time in
// one system call (recvmmsg), without a poll for each, and drops those of
// held senders at the cost of one lookup. The filter is rebuilt (its
// senders chosen, whether or not they then change) at most every
// filter_batch_ms, and never sooner than filter_cost_share times what its
// last upkeep took after it, from the senders it held and those held
// since (at most twice max_filter_senders, whatever the number of held
// senders): what keeping it costs stays bounded however many hosts flood.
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
// Due answers go out from the listener's own socket, which never waits for
// room in its send buffer: answers to hosts that do not answer their
// neighbour's address requests (forged senders, a phone that has left) wait
// there until the kernel gives up on them, and would otherwise stall the
// listener while its receive buffer overflows. An answer that cannot go
// out at once is dropped (with the rest of its search's answers), and so
// are those of senders that are not quiet while the send buffer holds
// three quarters of what it may: the last quarter is kept for quiet
// searchers. The dropped answers are counted and logged at most every 10
// s: "Dropped <n> SSDP answers that could not be sent at once. Last
// reason= <reason>" (warning). Nothing a datagram holds can end the thread.
//
// The senders are kept in an ssdp_sender_table of max_senders addresses,
// at a cost per datagram that does not grow with their number. A sender
// whose state is that of a new one (nothing waiting, its whole budget, no
// search for quiet_ms, not held) is forgotten as it reaches the least
// recently seen end of the table.
//
// Stop (signal, then waitfor, by the owner; the destructor does both): the
// announcer is stopped, which sends its final bye-bye cycle while we still
// hold the group; then the group is left ("Error when dropping multicast
// membership on SSDP server socket. Error= <reason>" on failure) and the
// socket closed. Waiting answers are dropped.
#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/datagram_batch.h"
#include "runtime/ipmask.h"
#include "runtime/ipmsgserver.h"
#include "runtime/thread.h"
#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_notifier.h"
#include "upnp/ssdp_responder.h"
#include "upnp/ssdp_search.h"
#include "upnp/ssdp_sender_table.h"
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
    using clock = ssdp_responder::clock;
    // After a refused filter, the time until the next try.
    static constexpr int filter_retry_ms = 5000;

    // The senders the listener remembers at most (see ssdp_sender_table).
    static constexpr std::size_t max_senders = 65536;
    // The senders held off at once at most: a hold beyond them takes the
    // place of the one that ends first.
    static constexpr std::size_t max_held = 65536;
    // The held senders given to the kernel's filter at most: those that
    // sent the most while held. The others are dropped as they are read.
    // Scattered ones fill the program's room sooner (about 2 000 beside a
    // long allowed list); neighbours take a range each, so that thousands
    // of senders of one network are all dropped by the kernel.
    static constexpr std::size_t max_filter_senders = 8192;
    // Between two rebuilds of the filter at least this long, and twenty
    // times what the last rebuild took: the holds that begin and end
    // meanwhile reach the kernel together (the listener drops the held
    // senders as it reads them meanwhile), so that the filter never takes
    // more than a twentieth of the listener's time, whatever the number of
    // held senders.
    static constexpr int filter_batch_ms = 10;
    static constexpr int filter_cost_share = 20;
    // Searches standing by at once at most (see above).
    static constexpr std::size_t max_standby = 16384;
    // How long a search stands by at least (at most MX less half a second),
    // the gap after its previous search that makes a sender modest, the
    // copies of a search a sender may send while it stands by, and how long
    // a refusal for the common bounds or a hold keeps the listener careful.
    static constexpr int observe_ms = 1000;
    static constexpr int modest_gap_ms = 1000;
    static constexpr uint32_t standby_copies = 3;
    static constexpr int careful_ms = 2000;
    // Datagrams read by one system call.
    static constexpr int read_batch = 64;
    // The receive buffer asked for (the kernel counts twice as much), as
    // far as the system grants it: about 40 ms of a flood at 100 000
    // datagrams a second.
    static constexpr int receive_buffer = 2 * 1024 * 1024;
    // Between two reports of dropped answers.
    static constexpr int drop_report_ms = 10000;

    using sender_state = ssdp_sender_table::sender_state;
    struct hold {
        clock::time_point until;
        long long read = 0;      // datagrams read (and dropped) while held
        bool in_filter = false;  // given to the kernel's filter
        bool proposed = false;   // waiting in proposed_ for the next rebuild
    };
    // A search standing by, and the copies of it that came since.
    struct standing {
        ssdp_search search;
        uint32_t copies = 0;
    };

    bool set_up();
    // Reads and handles the waiting datagrams, a few batches at most; false
    // when none waited.
    bool read_datagrams();
    void handle_datagram(pt::ipaddress sender, int port, const char* data, int length);
    void queue_search(const ssdp_search& search);
    // The number of answers to a search target (the last one's kept: a
    // flood repeats one target).
    int answer_count(const std::string& st);
    void send_due_answers();
    // Whether the send buffer holds three quarters of what it may (false
    // when the socket cannot tell).
    bool send_buffer_crowded() const;
    // Logs the answers dropped since the last report, when it is time.
    void report_dropped_answers();
    // Milliseconds until the first waiting answer is due, the first hold
    // ends or the filter may be tried again, at most `limit`.
    int time_to_next_event(int limit) const;
    // The sender's state, refilled to now (a new one when not known).
    sender_state& sender(pt::ipaddress address, clock::time_point now);
    void refill(sender_state& s, clock::time_point now) const;
    // Whether the sender sent no search for quiet_ms (or never).
    bool quiet(const sender_state& s, clock::time_point now) const;
    void refill_all(clock::time_point now);
    // When a sender refused for its own bounds has room again.
    clock::time_point own_room_at(pt::ipaddress address, const sender_state& s, clock::time_point now) const;
    // The end of its hold: when it has room again, twice as late for each
    // hold that began within quiet_ms of the end of the one before.
    clock::time_point own_hold_end(pt::ipaddress address, sender_state& s, clock::time_point now);
    // When a sender refused for the common bounds has its turn: the senders
    // refused for them are let go one after the other, each when the common
    // bounds have made room for one more search.
    clock::time_point next_turn(int answers, clock::time_point now);
    // Holds the sender off (see above) until then.
    void hold_off(pt::ipaddress sender, clock::time_point until, clock::time_point now);
    // Ends the holds that are over.
    void release_held();
    // The order of hold_ends_ (a heap whose top ends first).
    static bool hold_later(const std::pair<clock::time_point, uint32_t>& a,
                           const std::pair<clock::time_point, uint32_t>& b);
    // Takes the first end off hold_ends_ and ends its hold when it is still
    // that hold's end; false when none is left.
    bool pop_hold_end();
    // Puts a search of a modest sender aside until its time (see above).
    void stand_by(const ssdp_search& search, sender_state& s, clock::time_point now);
    // The socket a search came from (address and port).
    static uint64_t standby_key(const ssdp_search& search);
    // Answers the standing searches that are due, as far as the common
    // bounds have room; the others are dropped.
    void settle_standby(clock::time_point now);
    void settle(std::map<std::pair<clock::time_point, uint64_t>, standing>::iterator it, clock::time_point now);
    // Ends the sender's hold (its entry in held_).
    void end_hold(std::unordered_map<uint32_t, hold>::iterator it);
    // Proposes a held sender for the kernel's filter at its next rebuild.
    void propose(uint32_t address, hold& h);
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

    // The datagrams of one read, and the text of the one being read.
    pt::datagram_batch batch_{read_batch, max_datagram};
    std::string datagram_;
    // The last search target counted by answer_count, and its answers.
    std::string counted_st_;
    int counted_answers_ = 0;
    std::deque<ssdp_responder> pending_;
    ssdp_sender_table senders_{max_senders};
    // The answers dropped since the last report, the reason of the last
    // one, and when the next report may come.
    long long dropped_answers_ = 0;
    std::string drop_reason_;
    clock::time_point drop_report_at_;
    // The answers all senders may still get.
    double all_tokens_ = 0;
    clock::time_point all_updated_;
    // The senders held off, and until when; the ends of the holds, the
    // first on top (an end whose hold has ended otherwise is skipped).
    std::unordered_map<uint32_t, hold> held_;
    std::vector<std::pair<clock::time_point, uint32_t>> hold_ends_;
    clock::time_point next_release_ = clock::time_point::max();
    // The searches standing by, by due time, and the due time of each by
    // the socket it came from (one each). Until when the listener is
    // careful.
    std::map<std::pair<clock::time_point, uint64_t>, standing> standby_;
    std::unordered_map<uint64_t, clock::time_point> standby_due_;
    clock::time_point careful_until_;
    // The end of the last turn handed out by next_turn.
    clock::time_point common_turn_;
    // The held senders the kernel's filter surely drops (those that sent
    // the most while held first, up to the first one it left out); the held
    // senders to be given it at the next rebuild (new holds, and held ones
    // it let through), at most max_filter_senders; whether the held senders
    // changed since; the earliest time for the next try after a refusal,
    // and whether the last try was refused; the earliest time of the next
    // rebuild; whether the socket must be opened again.
    std::vector<pt::ipaddress> dropped_;
    std::vector<uint32_t> proposed_;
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
