#pragma once
// ssdp_policy: what the SSDP listener answers, when and to whom. It has no
// socket and no clock of its own: the listener (ssdp_server) hands it every
// search it reads with the time it read it, asks it for the answers that
// are due, calls its upkeep at the time it names, and keeps the kernel's
// sender filter as the policy asks.
//
// A search is dropped (logged at debug level) when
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
// ago: a TV that looks every few seconds) stands by instead: until its
// answers' delay, and at least observe_ms (within MX less half a second),
// it waits outside the queue, and counts against its sender's own bounds
// as a waiting search; a socket that sends more than standby_copies
// searches meanwhile (control points send a search two or three times)
// floods: its standing search is dropped and its sender held off as below.
// When its time comes, a search that stood by may take the whole of the
// common bounds (it is dropped when even they have no room). A flood forged
// from ever new addresses looks like quiet searchers at its first datagram
// from each, and gives itself away by the next ones; at most max_standby
// searches stand by (a search beyond them is dropped).
// A sender address whose search is dropped for one of its own bounds, or
// for the common ones while it is not modest (it is beyond its share), is
// held off: the listener drops its datagrams unread, and the kernel before
// they are queued on the socket (filter_choice: at most max_filter_senders,
// those that sent the most while held first). At most max_held senders are
// held at once: beyond them, a new hold takes the place of the one that
// would end first. The hold lasts a minute at most, and until
//   - for its own bounds: fewer than max_pending_per_source of its searches
//     wait and its bucket holds half the burst again; twice that time for
//     each hold that begins within quiet_ms of the end of the one before,
//     so that a host that floods on is let go ever more rarely;
//   - for the common ones: its turn. The senders refused for them are let
//     go one after the other, each when the common bounds have made room
//     for one more search (its answers at all_answers_per_second, a place
//     in the queue): each gets its share, once per round.
// Once a hold has ended, the host is answered as any other.
//
// The senders are kept in an ssdp_sender_table of max_senders addresses,
// at a cost per datagram that does not grow with their number. A sender
// whose state is that of a new one (nothing waiting, its whole budget, no
// search for quiet_ms, not held) is forgotten as it reaches the least
// recently seen end of the table.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/ipaddress.h"
#include "upnp/ssdp_identity.h"
#include "upnp/ssdp_responder.h"
#include "upnp/ssdp_search.h"
#include "upnp/ssdp_sender_table.h"
#include "upnp/ssdp_settings.h"

class ssdp_policy {
public:
    using clock = ssdp_responder::clock;

    // The senders the policy remembers at most (see ssdp_sender_table).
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

    ssdp_policy(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings);

    // A datagram of this sender was read: true when the sender is held off
    // (the datagram is dropped unread). It then counts for the filter.
    bool held(pt::ipaddress sender);
    // A search read at `now` (well-formed, from an allowed sender).
    void search(const ssdp_search& search, clock::time_point now);
    // Takes the first answer due by `now` off the queue; false when none is.
    bool take_due(clock::time_point now, ssdp_responder& out);
    // Settles the standing searches that are due and ends the holds that are
    // over: at next_event(), or whenever the listener wakes.
    void upkeep(clock::time_point now);
    // When the next answer, standing search or end of a hold is due
    // (time_point::max() when none is).
    clock::time_point next_event() const;

    // Whether the held senders changed since the last filter_choice.
    bool filter_changed() const { return filter_changed_; }
    // The held senders the kernel is to drop, those that sent the most
    // while held first, at most max_filter_senders.
    std::vector<pt::ipaddress> filter_choice();
    // The kernel took the last choice: the first `leading` of it are surely
    // dropped; the others are proposed again once they are read.
    void filter_took(const std::vector<pt::ipaddress>& chosen, std::size_t leading);
    // The kernel drops none of them (a refused filter, a new socket): each
    // is proposed again once it is read.
    void filter_lost();
    // Whether the last choice is what the kernel drops already.
    bool filter_same(const std::vector<pt::ipaddress>& chosen) const { return chosen == dropped_; }

    // Forgets the answers waiting (a new socket answers only once it has
    // read a datagram).
    void drop_waiting();
    // Forgets every hold and standing search (a new socket).
    void reset_holds();
    // Forgets everything.
    void clear();

private:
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
    using standby_map = std::map<std::pair<clock::time_point, uint64_t>, standing>;

    // The number of answers to a search target (the last one's kept: a
    // flood repeats one target).
    int answer_count(const std::string& st);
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
    void release_held(clock::time_point now);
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
    void settle(standby_map::iterator it, clock::time_point now);
    // Ends the sender's hold (its entry in held_).
    void end_hold(std::unordered_map<uint32_t, hold>::iterator it);
    // Proposes a held sender for the kernel's filter at its next rebuild.
    void propose(uint32_t address, hold& h);
    // Queues the answers to a search, due then.
    void enqueue(const ssdp_search& search, clock::time_point due, bool quiet);

    std::shared_ptr<const ssdp_identity> identity_;
    ssdp_settings settings_;

    // The last search target counted by answer_count, and its answers.
    std::string counted_st_;
    int counted_answers_ = 0;
    // The searches whose answers wait, in order of due time.
    std::deque<ssdp_responder> pending_;
    ssdp_sender_table senders_{max_senders};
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
    standby_map standby_;
    std::unordered_map<uint64_t, clock::time_point> standby_due_;
    clock::time_point careful_until_;
    // The end of the last turn handed out by next_turn.
    clock::time_point common_turn_;
    // The held senders the kernel's filter surely drops (those that sent
    // the most while held first, up to the first one it left out); the held
    // senders to be given it at the next rebuild (new holds, and held ones
    // it let through), at most max_filter_senders; whether the held senders
    // changed since.
    std::vector<pt::ipaddress> dropped_;
    std::vector<uint32_t> proposed_;
    bool filter_changed_ = false;
};
