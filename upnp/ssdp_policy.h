#pragma once
// ssdp_policy: what the SSDP listener answers, when and to whom. It has no
// socket and no clock of its own: the listener (ssdp_server) hands it every
// search it reads with the time it read it, takes the answers it has due,
// calls its upkeep at the time it names, and keeps the kernel's sender
// filter as it asks.
//
// Senders. A sender is an address. It is new while it sent no search for
// quiet_ms (or never), rare while its searches come modest_gap_ms or more
// apart (a TV that looks every few seconds), and busy otherwise. While the
// listener is careful (below), a sender is rare only when it is known: it
// searched again, since it was last new, while the listener was not
// careful (a device heard before the flood). One first heard during a
// flood is busy however far apart its searches come: forged addresses that
// each search every second or so look like TVs, and would otherwise fill
// the stand-by table and take the known senders' quarter of the common
// bounds (a device that starts during a flood is answered as a new sender
// at first, and as a busy one after that until the flood has ended).
//
// Its own bounds. A sender may have max_pending_per_source searches waiting
// and answer_burst answers, refilled by answers_per_second. A search beyond
// them is dropped and the sender held off (below), until it has room again
// (fewer waiting, half its burst back); twice as long for each hold that
// begins within quiet_ms of the end of the one before, max_hold_ms at most.
// A sender held for its own bounds leaves the others as they were: it does
// not make the listener careful (below).
// A search that repeats a waiting one (same address, port and target)
// counts against these bounds but is not queued twice.
//
// The common bounds: what all senders together get. The queue holds
// max_pending_searches searches, the common bucket all_answer_burst
// answers, refilled by all_answers_per_second. They go first to new
// senders, then to rare ones, then to busy ones: a search of a new sender
// may empty the bucket and fill the queue, one of a rare sender take them
// down to their last quarter, one of a busy sender to their last half. New
// senders together get at most three quarters of the common bucket and
// rate, and of those the searchers that sent one datagram (a phone's app)
// at most two thirds, the new senders that sent more (copies, other
// targets: a PC that starts) the same (buckets of their own). So however
// many senders a flood forges, new ones or ones first heard during it, a
// known rare sender (a TV, a PC that searched before the flood) always
// finds a quarter of the common bounds, and a flood of one kind of new
// sender leaves the other kind a twelfth; however many rare or busy
// senders flood, a new searcher always finds the bucket's last quarter.
// The limit: forged senders that searched twice while the listener was
// not careful are known too (a flood that pauses for careful_ms lets as
// many become known as the common bounds admit meanwhile, about a hundred
// and fifty each time), and known rare senders share their quarter. The
// defaults admit 100 "ssdp:all" searches a second of any one kind with
// room to spare (see ssdp_settings).
//
// Standing by. While the common bounds refuse searches or senders are held
// off for them, for flooding an episode or as unreachable, or the senders
// held so still send, and careful_ms after the last such refusal, hold or
// datagram (the listener is careful: a flood that never pauses holds every
// sender and is refused nothing new, yet keeps it careful for as long as
// it lasts), a search of a new or rare sender is not answered at once: it
// stands by until its answers' own delay, and at least observe_ms (at most
// MX less half a second; MX 0 at once). Its socket (address and port) then
// has an episode: the searches that socket sends meanwhile join it, each
// target standing by on its own (a control point asks for a few targets
// from one socket, and sends each two or three times). A socket that sends
// more than standby_copies copies of one target, or asks for more than
// max_targets targets in one episode, floods: its standing searches are
// dropped and its sender held off, for one second, doubled for each hold
// that follows within quiet_ms of the one before, at most modest_hold_ms:
// a control point caught in a flood is answered again soon after it. When
// its time comes, a standing
// search is answered as a search of a new sender when its sender sent
// nothing since the episode began and was new then (a searcher that sends
// one datagram), as a new sender that sent more when it was new then, else
// as a rare sender's: a flood forged from ever new addresses looks like new
// searchers at its first datagram from each, but its copies give it away.
// A standing search whose sender has been held off since (from another
// socket, beyond its bounds or refused for the common bounds) is dropped:
// a held sender is not answered.
// At most max_standby searches stand by, those of new senders three
// quarters of them (one beyond them is dropped): only new senders and
// known rare ones stand by, so a known rare sender finds the last quarter
// of the table (the bound keeps the memory a flood can make the table take
// to about 2 MB).
//
// Holds. A busy sender whose search the common bounds refuse is held off
// until its turn: the senders refused for them are let go one after the
// other, each when the common bounds have made room for one more search
// (its answers at all_answers_per_second, a place in the queue), after the
// senders held for their turn now, max_hold_ms at most. A turn is a place
// among the senders refused, not a penalty: it is not doubled as the holds
// above are (the busy senders of a home would otherwise wait a minute for
// what the common bounds give them every few seconds). The turns end with
// their flood: once for careful_ms no sender was held until its turn and
// no busy sender searched while the listener was careful (the senders of
// a flood that goes on are let go one after the other, and search again),
// every hold until a turn ends (a sender held since as unreachable stays
// held), so that a sender refused after a flood waits only for the
// searches that wait then, not for the turns of senders that have gone,
// nor for the devices held beside them, which search on after it as
// devices do (their datagrams, dropped while they are held, are no sign of
// the flood). The limit: a flood none of whose held senders is let go
// for careful_ms (the kernel's filter drops the datagrams of those it
// holds unseen) looks ended: its senders are let go, refused again and
// held anew (the policy reads about one datagram of each). A held sender's
// datagrams are dropped unread, by the listener (held) and by the kernel
// (filter_choice: at most max_filter_senders, those that sent the most
// while held first). At most max_held senders are held at once: beyond
// them, a new hold takes the place of the one that would end first (the
// table's memory stays bounded however many addresses a flood forges).
// Once a hold has ended, the sender is answered as any other; its quiet
// time starts when the hold ends.
//
// Times. Answers, standing searches and the ends of holds have soft times:
// next_event() names a time on a grid of event_grain_ms, so that the
// listener wakes for them a bounded number of times a second, however many
// searches a flood makes.
//
// Room. The senders are kept in an ssdp_sender_table of max_senders
// addresses, at a cost per datagram that does not grow with their number
// (senders seen more than once outlast those seen once there).
// A sender whose state is that of a new one (nothing waiting, its whole
// budget, no search for quiet_ms, not held) is forgotten as it reaches the
// least recently seen end of the table, at each search and, a bounded
// number at a time, at each upkeep, also when no datagram comes. When a
// flood has ended and the tables have emptied, their room is given back
// (upkeep says when the listener should give free memory back to the
// system).
//
// Unreachable senders. The listener reports the senders its answers did not
// reach (unreachable): answers to a forged address of this computer's own
// network would otherwise wait in the kernel for a neighbour that never
// answers, in the socket's send buffer. The kernel reports each answer it
// gave up on, up to seconds after it was sent: the reports of answers sent
// before a sender's hold began neither hold it again nor twice as long.
// The holds of senders that flood their episode, and those of unreachable
// senders, make the listener careful as refusals do: a flood met keeps it
// careful for as long as it lasts, though the common bounds refuse nothing
// (new addresses that each send a few copies at once, fewer than the
// common bounds admit, are each given away by their copies).
//
// Log lines (debug, but the holds', which are verbose):
//   "SSDP searches from <a> come faster than a control point's; dropped the
//     one standing by"
//   "Too many SSDP searches from <a> waiting; dropped one"
//   "SSDP searches from <a> beyond their answer rate; dropped one"
//   "SSDP search from <a> repeats a waiting one; dropped"
//   "Too many SSDP searches waiting; dropped the search from <a>"
//   "SSDP answers beyond what all senders may get; dropped the search from
//     <a>"
//   "Too many SSDP searches standing by; dropped the search from <a>"
//   "No room for the SSDP search from <a> that stood by; dropped"
//   "SSDP searches from <a> beyond their share; held off for <n> ms"
//   "SSDP answers to <a> do not reach it; held off for <n> ms"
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
    // Searches standing by at once at most, and targets one socket may ask
    // for in one episode.
    static constexpr std::size_t max_standby = 16384;
    static constexpr std::size_t max_targets = 8;
    // How long a search stands by at least (at most MX less half a second),
    // the gap after its previous search that makes a sender rare, the
    // copies of one target a socket may send while it stands by, how long
    // a refusal for the common bounds or a hold keeps the listener careful,
    // and how long a socket that floods its episode is held at most.
    static constexpr int observe_ms = 1000;
    static constexpr int modest_gap_ms = 1000;
    static constexpr uint32_t standby_copies = 3;
    static constexpr int careful_ms = 2000;
    static constexpr int modest_hold_ms = 4000;
    // How long a sender is held off at first once answers do not reach it,
    // and how long any hold lasts at most.
    static constexpr int unreachable_ms = 30000;
    static constexpr int max_hold_ms = 60000;
    // The grid of the times next_event() names.
    static constexpr int event_grain_ms = 10;
    // Senders looked at for forgetting at each upkeep at most.
    static constexpr int forget_steps = 256;

    ssdp_policy(std::shared_ptr<const ssdp_identity> identity, const ssdp_settings& settings);

    // A datagram of this sender was read at `now`: true when the sender is
    // held off (the datagram is dropped unread). It then counts for the
    // filter, and for whether the flood goes on.
    bool held(pt::ipaddress sender, clock::time_point now);
    // A search read at `now` (well-formed, from an allowed sender).
    void search(const ssdp_search& search, clock::time_point now);
    // Takes the first answer due by `now` off the queue; false when none is.
    // Its quiet() says whether its searcher was a new sender.
    bool take_due(clock::time_point now, ssdp_responder& out);
    // The answers sent to this address did not reach it (no neighbour
    // answers for it: a forged sender, a phone that has left): it is held
    // off, and its waiting answers dropped, for unreachable_ms, twice as
    // long for each such hold within quiet_ms of the end of the one before,
    // max_hold_ms at most.
    void unreachable(pt::ipaddress address, clock::time_point now);
    // Whether an answer is due by `now`.
    bool answer_due(clock::time_point now) const { return !pending_.empty() && pending_.front().due() <= now; }
    // Settles the standing searches that are due, ends the holds that are
    // over and forgets idle senders: at next_event(), or whenever the
    // listener wakes. True when the tables have just emptied after a flood:
    // the listener gives free memory back to the system then.
    bool upkeep(clock::time_point now);
    // When the next answer, standing search or end of a hold is due, on the
    // grid of event_grain_ms (time_point::max() when none is).
    clock::time_point next_event() const;

    // Whether the held senders changed since the last filter_choice.
    bool filter_changed() const { return filter_changed_; }
    // The held senders the kernel is to drop, those that sent the most
    // while held first, at most max_filter_senders.
    std::vector<pt::ipaddress> filter_choice();
    // Whether that choice is what the kernel drops already.
    bool filter_same(const std::vector<pt::ipaddress>& chosen) const { return chosen == dropped_; }
    // The kernel took the choice: the first `leading` of it are surely
    // dropped; the others are proposed again once they are read.
    void filter_took(const std::vector<pt::ipaddress>& chosen, std::size_t leading);
    // The kernel drops none of them (a refused filter): each is proposed
    // again once it is read.
    void filter_lost();

    // Forgets the answers waiting (a new socket answers only once it has
    // read a datagram).
    void drop_waiting();
    // Forgets every hold and standing search (a new socket).
    void reset_holds();
    // Forgets everything.
    void clear();

    // What the tables hold: senders known, held, standing by, waiting.
    struct sizes {
        std::size_t senders, held, standing, waiting;
    };
    sizes size() const;

private:
    using sender_state = ssdp_sender_table::sender_state;
    // Who a search is answered as (see above): a new sender that sent one
    // datagram, a new one that sent more (a standing search with copies or
    // other targets), a rare one, a busy one.
    enum class rank { fresh, fresh_copied, rare, busy };
    // Why a sender is held off: beyond its own bounds, until its turn at
    // the common bounds, for flooding its episode, or as unreachable.
    enum class hold_reason { own_bounds, turn, episode, unreachable };
    struct hold {
        clock::time_point until;
        long long read = 0;        // datagrams read (and dropped) while held
        bool in_filter = false;    // given to the kernel's filter
        bool proposed = false;     // waiting in proposed_ for the next rebuild
        bool unreachable = false;  // answers to it do not reach it
        bool turn = false;         // held until its turn (counted in turn_holds_)
        bool flood = false;        // held for a flood (any reason but its own bounds)
    };
    // A search standing by, the copies of it that came since, and its
    // socket.
    struct standing {
        ssdp_search search;
        uint32_t copies = 0;
        uint64_t socket = 0;
    };
    // By due time, then by the order they came in.
    using standby_map = std::map<std::pair<clock::time_point, uint64_t>, standing>;
    // The searches of one socket standing by: when the first came, whether
    // its sender was new then, and the searches (one per target).
    struct episode {
        clock::time_point began;
        bool fresh = false;
        std::vector<standby_map::iterator> searches;
    };

    // The number of answers to a search target (the last one's kept: a
    // flood repeats one target).
    int answer_count(const std::string& st);
    // The sender's state, refilled to now (a new one when not known).
    sender_state& sender(pt::ipaddress address, clock::time_point now);
    void refill(sender_state& s, clock::time_point now) const;
    // Whether the sender's state is that of a new one (it may be forgotten).
    bool idle(uint32_t address, sender_state& s, clock::time_point now);
    // Whether the sender sent no search for quiet_ms (or never).
    bool quiet(const sender_state& s, clock::time_point now) const;
    void refill_common(clock::time_point now);
    // Whether the common bounds have room for a search of that rank.
    bool room(rank r, int answers, clock::time_point now);
    // Queues the answers to a search, due then, taking them from the
    // sender's and the common bounds.
    void admit(const ssdp_search& search, sender_state& s, rank r, int answers, clock::time_point due);
    // Whether a search is beyond its sender's own bounds: then it is
    // dropped and the sender held off until it has room again.
    bool beyond_own_bounds(const ssdp_search& search, sender_state& s, int answers, clock::time_point now);
    // When a sender refused for its own bounds has room again.
    clock::time_point own_room_at(pt::ipaddress address, const sender_state& s, clock::time_point now) const;
    // The end of its hold: `until`, twice as late for each hold that began
    // within quiet_ms of the end of the one before, `cap` at most (hold_off
    // keeps every hold within max_hold_ms).
    clock::time_point repeated_hold_end(sender_state& s, clock::time_point until, clock::time_point now,
                                        clock::time_point cap = clock::time_point::max());
    // When a sender refused for the common bounds has its turn: the senders
    // refused for them are let go one after the other, each when the common
    // bounds have made room for one more search, after those held for
    // their turn now.
    clock::time_point next_turn(int answers, clock::time_point now) const;
    // Holds the sender off (see above) until then, max_hold_ms at most.
    // Held as unreachable: its waiting answers are dropped too.
    void hold_off(pt::ipaddress sender, clock::time_point until, clock::time_point now, hold_reason why);
    // Ends the holds that are over.
    void release_held(clock::time_point now);
    // Ends every hold until a turn once nothing of their flood came for
    // careful_ms.
    void end_turns(clock::time_point now);
    // The order of hold_ends_ (a heap whose top ends first).
    static bool hold_later(const std::pair<clock::time_point, uint32_t>& a,
                           const std::pair<clock::time_point, uint32_t>& b);
    // Takes the first end off hold_ends_ and ends its hold when it is still
    // that hold's end; false when none is left.
    bool pop_hold_end();
    // Puts a search aside until its time, in the episode of its socket
    // (begun when `fresh` is set).
    void stand_by(const ssdp_search& search, sender_state& s, episode& e, clock::time_point now);
    // Whether no more searches of a new (`fresh`) or other sender may stand
    // by; the search is then dropped.
    bool standby_full(const ssdp_search& search, bool fresh) const;
    // The socket a search came from (address and port).
    static uint64_t socket_key(const ssdp_search& search);
    // A search from a socket whose episode is open: a copy, another target,
    // or a flood that ends the episode.
    void join_episode(const ssdp_search& search, sender_state& s, episode& e, clock::time_point now);
    // Drops the episode's standing searches.
    void end_episode(std::unordered_map<uint64_t, episode>::iterator it, sender_state* s);
    // Answers the standing searches that are due, as far as the common
    // bounds have room; the others are dropped.
    void settle_standby(clock::time_point now);
    void settle(standby_map::iterator it, clock::time_point now);
    // Ends the sender's hold (its entry in held_).
    void end_hold(std::unordered_map<uint32_t, hold>::iterator it);
    // Proposes a held sender for the kernel's filter at its next rebuild.
    void propose(uint32_t address, hold& h);
    // Forgets idle senders from the least recently seen end, at most `steps`.
    void forget_idle(clock::time_point now, int steps, uint32_t keep);
    // Gives the room of emptied tables back; true when it did.
    bool shrink();

    std::shared_ptr<const ssdp_identity> identity_;
    ssdp_settings settings_;

    // The last search target counted by answer_count, and its answers.
    std::string counted_st_;
    int counted_answers_ = 0;
    // The searches whose answers wait, in order of due time.
    std::deque<ssdp_responder> pending_;
    ssdp_sender_table senders_{max_senders};
    // The answers all senders may still get, new senders together, and of
    // those searchers that sent one datagram and those that sent more, each
    // a share of the common burst and rate.
    enum bucket { all_senders, new_senders, lone_senders, copied_senders, buckets };
    static constexpr double share[buckets] = {1.0, 3.0 / 4, 2.0 / 3, 2.0 / 3};
    double tokens_[buckets] = {};
    clock::time_point common_updated_;
    // The senders held off, and until when; the ends of the holds, the
    // first on top (an end whose hold has ended otherwise is skipped).
    std::unordered_map<uint32_t, hold> held_;
    std::vector<std::pair<clock::time_point, uint32_t>> hold_ends_;
    clock::time_point next_release_ = clock::time_point::max();
    // The searches standing by, the episodes by socket, and the number
    // given to the last standing search. Until when the listener is
    // careful.
    standby_map standby_;
    std::unordered_map<uint64_t, episode> episodes_;
    uint64_t standing_serial_ = 0;
    clock::time_point careful_until_;
    // The held senders that wait for their turn, and when the last sign of
    // their flood came (a sender refused for the common bounds, a busy
    // search while careful).
    std::size_t turn_holds_ = 0;
    clock::time_point turn_seen_;
    // The held senders the kernel's filter surely drops (those that sent
    // the most while held first, up to the first one it left out); the held
    // senders to be given it at the next rebuild (new holds, and held ones
    // it let through), at most max_filter_senders; whether the held senders
    // changed since.
    std::vector<pt::ipaddress> dropped_;
    std::vector<uint32_t> proposed_;
    bool filter_changed_ = false;
    // Whether the tables grew beyond a small size since they were last
    // shrunk.
    bool grown_ = false;
};
