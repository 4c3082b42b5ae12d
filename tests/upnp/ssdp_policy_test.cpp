// The SSDP listener's policy on a simulated clock: floods of searches of
// every shape seen at home, fed in time order together with the searches of
// a few real clients (quiet searchers, a TV, a PC, a small control point
// library), and what each client gets during the flood and after it.
// No socket: the simulator stands for the listener and the kernel's filter.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "upnp/ssdp_policy.h"
#include "upnp/ssdp_responder.h"

namespace {

using clock_type = ssdp_policy::clock;

const char* const media_server = "urn:schemas-upnp-org:device:MediaServer:1";
const char* const content_directory = "urn:schemas-upnp-org:service:ContentDirectory:1";

std::shared_ptr<const ssdp_identity> identity() {
    auto id = std::make_shared<ssdp_identity>();
    id->root_uuid = "4d696e69-444c-164e-9d41-b827eb54e7a4";
    id->server_token = "Korvelandine/1.0";
    id->location = "http://10.99.0.1:5001/description.xml";
    id->devices.push_back({id->root_uuid,
                           media_server,
                           {"urn:schemas-upnp-org:service:ConnectionManager:1", content_directory,
                            "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1"}});
    return id;
}

// An address in host order.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Simulated time: seconds since the flood began (the simulation starts 4 s
// before).
clock_type::time_point at(double seconds) {
    return clock_type::time_point(std::chrono::hours(1)) +
           std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}
double seconds_of(clock_type::time_point t) { return std::chrono::duration<double>(t - at(0)).count(); }

struct datagram {
    double t = 0;
    uint32_t address = 0;
    int port = 0;
    const char* st = "ssdp:all";
    int mx = 3;
    int watched = -1;  // the watched search it is, if any
};

// Datagrams in time order, made as they are asked for.
class source {
public:
    virtual ~source() = default;
    // The next datagram; false when there are no more.
    virtual bool next(datagram& d) = 0;
};

// `rate` datagrams a second from `from` to `to` seconds, the i-th from
// sender(i) (address and port).
class flood_source : public source {
public:
    flood_source(double rate, double from, double to, std::function<std::pair<uint32_t, int>(uint64_t)> sender,
                 int mx = 5)
        : rate_(rate), from_(from), to_(to), sender_(std::move(sender)), mx_(mx) {}
    bool next(datagram& d) override {
        const double t = from_ + static_cast<double>(i_) / rate_;
        if (t >= to_) return false;
        const auto s = sender_(i_++);
        d = datagram{t, s.first, s.second, "ssdp:all", mx_, -1};
        return true;
    }

private:
    double rate_, from_, to_;
    std::function<std::pair<uint32_t, int>(uint64_t)> sender_;
    int mx_;
    uint64_t i_ = 0;
};

// A list made in advance.
class list_source : public source {
public:
    explicit list_source(std::vector<datagram> list) : list_(std::move(list)) {
        std::stable_sort(list_.begin(), list_.end(), [](const datagram& a, const datagram& b) { return a.t < b.t; });
    }
    bool next(datagram& d) override {
        if (i_ >= list_.size()) return false;
        d = list_[i_++];
        return true;
    }

private:
    std::vector<datagram> list_;
    std::size_t i_ = 0;
};

// One search of a client that is watched: answered when every answer to its
// target came within its MX.
struct watched_search {
    std::string client;  // "quiet", "TV", "PC", "miniupnpc", ...
    int round = 0;       // the client's round of searches it belongs to
    double t = 0;
    uint32_t address = 0;
    int port = 0;
    std::string st;
    int mx = 3;
    double answered_at = -1;  // when its answers came (-1: not within MX)
};

// What a flood shape sends, and which clients watch it.
struct shape {
    std::string name;
    // The flood's datagrams (none for rows of clients only).
    std::function<std::vector<std::unique_ptr<source>>()> flood;
    double flood_end = 12;  // seconds
    // Searches watched beside those of every shape.
    std::vector<watched_search> more = {};
    // How long the simulation runs after the flood.
    double after = 12;
    // A host whose searches waiting at once are counted (0: none).
    uint32_t counted_host = 0;
    // The addresses no host has (null: none): each answer sent to one is
    // reported unreachable 3 s later, when the kernel gives up asking for
    // its neighbour, as the listener reads it from the socket's errors.
    std::function<bool(uint32_t)> unreachable = nullptr;
};

// The clients watched during every shape: flood from 0 to `end`, the
// simulation runs until end + `after`.
std::vector<watched_search> watched_clients(double end, double after) {
    std::vector<watched_search> out;
    int next_quiet = 1;
    // Quiet searchers: a new address each second, one ssdp:all MX 3, from
    // 2 s into the flood on.
    for (double t = 2; t < end + after - 3; t += 1) {
        out.push_back({"quiet", 0, t, ip(10, 99, 3, static_cast<uint32_t>(next_quiet++)), 50000, "ssdp:all", 3});
    }
    // A TV, on since before the flood: ssdp:all MX 3 every 2 s from a new
    // port each time.
    int tv_port = 40000;
    for (double t = -3.5; t < end + after - 3; t += 2) {
        out.push_back({"TV", 0, t, ip(10, 99, 2, 2), tv_port++, "ssdp:all", 3});
    }
    // A PC, on since before the flood: four targets, each twice, from one
    // socket, MX 3; during the flood every 4 s, and after it every 2 s,
    // from the same socket and from a new one in turn.
    const char* targets[] = {"ssdp:all", "upnp:rootdevice", media_server, content_directory};
    int pc_round = 0;
    auto pc = [&](double t, int port) {
        for (int copy = 0; copy < 2; ++copy) {
            for (int k = 0; k < 4; ++k) {
                out.push_back({"PC", pc_round, t + 0.1 * copy + 0.01 * k, ip(10, 99, 2, 3), port, targets[k], 3});
            }
        }
        ++pc_round;
    };
    pc(-3, 50001);
    for (double t = 3; t < end; t += 4) pc(t, 50001);
    // Another PC that starts during the flood: new to the server.
    for (int copy = 0; copy < 2; ++copy) {
        for (int k = 0; k < 4; ++k) {
            out.push_back({"new PC", 0, 5 + 0.1 * copy + 0.01 * k, ip(10, 99, 2, 6), 50002, targets[k], 3});
        }
    }
    for (int i = 0; end + 0.5 + 2 * i < end + after - 3; ++i) pc(end + 0.5 + 2 * i, i % 2 ? 50100 + i : 50001);
    // A small control point library: three targets in turn, 2 s apart,
    // from one socket (MX 2), from a new address each discovery.
    const char* in_turn[] = {media_server, "upnp:rootdevice", "ssdp:all"};
    int discovery = 0;
    auto miniupnpc = [&](double t) {
        for (int k = 0; k < 3; ++k) {
            out.push_back({"miniupnpc", discovery, t + 2 * k, ip(10, 99, 4, static_cast<uint32_t>(discovery + 1)),
                           51000, in_turn[k], 2});
        }
        ++discovery;
    };
    for (double t = 1; t + 4 < end; t += 3) miniupnpc(t);
    miniupnpc(end + 2.2);
    return out;
}

// The kernel's filter: it drops the senders it took before the policy sees
// them, as far as its room goes (about 2 000 scattered senders).
constexpr std::size_t kernel_room = 2048;

struct outcome {
    std::vector<watched_search> watched;
    long long flood_answers = 0;        // answers to senders that are not watched
    long long flood_searches = 0;       // datagrams of the flood sent
    long long flood_read = 0;           // of those, the ones the policy read
    std::size_t distinct_events = 0;    // the policy's event times from 5 to 6 s
    long long unreachable_answers = 0;  // answers sent to addresses no host has
    // The shortest time from the first report on such an address to its
    // next answer (-1: none came).
    double answered_again = -1;
    ssdp_policy::sizes most{0, 0, 0, 0};  // the most the policy's tables held at once
    std::string bound_broken;             // the first answer or wait beyond a bound, if any
    std::string stalled;                  // why the simulated clock stopped, if it did
};

// The most of these spans [from, to] that overlap at one time.
std::size_t most_at_once(std::vector<std::pair<double, double>> spans) {
    std::vector<std::pair<double, int>> edges;
    for (const auto& s : spans) {
        edges.emplace_back(s.first, 1);
        edges.emplace_back(s.second, -1);
    }
    // At one time, ends before starts: a search answered as the next comes
    // no longer waits.
    std::sort(edges.begin(), edges.end());
    long most = 0, now = 0;
    for (const auto& e : edges) most = std::max(most, now += e.second);
    return static_cast<std::size_t>(most);
}

// Runs the policy on the shape's flood and the watched clients' searches,
// in time order, until end + after.
outcome simulate(const shape& s, double after, const ssdp_settings& settings_in) {
    ssdp_settings settings = settings_in;
    auto rng = std::make_shared<std::mt19937>(74);
    settings.answer_delay_ms = [rng](int mx) {
        return mx <= 0 ? 0 : static_cast<int>((*rng)() % static_cast<unsigned>(std::min(mx, 10))) * 1000;
    };
    ssdp_policy policy(identity(), settings);
    outcome out;
    out.watched = watched_clients(s.flood_end, after);
    out.watched.insert(out.watched.end(), s.more.begin(), s.more.end());

    std::vector<std::unique_ptr<source>> sources;
    if (s.flood) sources = s.flood();
    const std::size_t flood_sources = sources.size();
    {
        std::vector<datagram> list;
        for (std::size_t i = 0; i < out.watched.size(); ++i) {
            const watched_search& w = out.watched[i];
            list.push_back({w.t, w.address, w.port, w.st.c_str(), w.mx, static_cast<int>(i)});
        }
        sources.push_back(std::make_unique<list_source>(std::move(list)));
    }
    // The watched searches by socket, to credit their answers.
    std::map<std::pair<uint32_t, int>, std::vector<std::size_t>> by_socket;
    for (std::size_t i = 0; i < out.watched.size(); ++i) {
        by_socket[{out.watched[i].address, out.watched[i].port}].push_back(i);
    }
    // The next datagram of each source, earliest first.
    using head = std::pair<double, std::size_t>;
    std::priority_queue<head, std::vector<head>, std::greater<head>> heads;
    std::vector<datagram> next(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i]->next(next[i])) heads.push({next[i].t, i});
    }

    std::unordered_set<uint32_t> kernel;
    // The bounds: what one sender and all together may get.
    std::unordered_map<uint32_t, std::pair<double, long long>> per_sender;  // first search, answers
    long long all_answers = 0;
    std::optional<double> first_search;  // when the policy got its first search
    const double start = -4;
    std::set<clock_type::time_point> events;
    const double end = s.flood_end + after;
    const auto identity_copy = identity();
    // The counted host's searches by socket and target: when the last came,
    // and from then until its answers, the spans they waited.
    std::map<std::pair<int, std::string>, double> counted_read;
    std::vector<std::pair<double, double>> counted_waits;
    const auto note = [&out](std::ostringstream& why) {
        if (out.bound_broken.empty()) out.bound_broken = why.str();
    };
    // The answers that reach no host, by when the kernel reports them.
    std::multimap<clock_type::time_point, uint32_t> reports;
    std::unordered_map<uint32_t, double> first_report;
    const auto measure = [&] {
        const ssdp_policy::sizes z = policy.size();
        out.most = {std::max(out.most.senders, z.senders), std::max(out.most.held, z.held),
                    std::max(out.most.standing, z.standing), std::max(out.most.waiting, z.waiting)};
    };

    auto deliver = [&](clock_type::time_point when) {
        const double now = seconds_of(when);
        ssdp_responder r(ssdp_search(), when);
        while (policy.take_due(when, r)) {
            const uint32_t a = ntohl(r.search().address.ldata);
            const long long n = static_cast<long long>(ssdp_responder::matches(*identity_copy, r.search().st).size());
            all_answers += n;
            auto& p = per_sender[a];
            p.second += n;
            if (s.unreachable && s.unreachable(a)) {
                // One report for each datagram.
                out.unreachable_answers += n;
                const auto reported = first_report.find(a);
                if (reported != first_report.end() && reported->second >= 0) {
                    const double again = now - reported->second;
                    if (out.answered_again < 0 || again < out.answered_again) out.answered_again = again;
                    reported->second = -1;
                }
                for (long long k = 0; k < n; ++k) reports.emplace(when + std::chrono::seconds(3), a);
            }
            if (out.bound_broken.empty()) {
                const double common =
                    settings.all_answer_burst + settings.all_answers_per_second * (now - *first_search);
                const double own = settings.answer_burst + settings.answers_per_second * (now - p.first);
                std::ostringstream why;
                if (all_answers > common + 1e-6) why << all_answers << " answers to all by " << now << " s";
                if (p.second > own + 1e-6) why << p.second << " answers to one sender by " << now << " s";
                out.bound_broken = why.str();
            }
            if (a == s.counted_host && s.counted_host != 0) {
                const auto read = counted_read.find({r.search().port, r.search().st});
                if (read != counted_read.end()) counted_waits.emplace_back(read->second, now);
            }
            const auto it = by_socket.find({a, r.search().port});
            if (it == by_socket.end()) {
                out.flood_answers += n;
                continue;
            }
            for (std::size_t i : it->second) {
                watched_search& w = out.watched[i];
                // (within a microsecond: the simulated clock counts in its own steps)
                if (w.st == r.search().st && w.t <= now + 1e-6 && now <= w.t + w.mx + 1e-6 && w.answered_at < 0) {
                    w.answered_at = now;
                }
            }
        }
    };

    // The simulated clock, in the policy's own steps.
    clock_type::time_point now = at(start);
    const clock_type::time_point stop = at(end);
    clock_type::time_point filter_next = now;
    // Steps in a row that read no datagram and left the clock where it was:
    // the policy names a time it does not move on from.
    int idle_steps = 0;
    bool read_one = true;
    while (now < stop) {
        const clock_type::time_point next_datagram = heads.empty() ? stop : at(heads.top().first);
        const clock_type::time_point event = policy.next_event();
        const clock_type::time_point next_filter = policy.filter_changed() ? std::max(filter_next, now) : stop;
        const clock_type::time_point next_report = reports.empty() ? stop : reports.begin()->first;
        const clock_type::time_point was = now;
        now = std::max(now, std::min({next_datagram, event, next_filter, next_report, stop}));
        if (now >= stop) break;
        idle_steps = now == was && !read_one ? idle_steps + 1 : 0;
        read_one = false;
        if (idle_steps > 100) {
            std::ostringstream why;
            why << "the clock stopped at " << seconds_of(now) << " s: the policy's next event (" << seconds_of(event)
                << " s) stays due";
            out.stalled = why.str();
            break;
        }
        const double seconds = seconds_of(now);
        if (now >= at(5) && now < at(6) && event != clock_type::time_point::max()) events.insert(event);
        if (next_filter <= now && policy.filter_changed()) {
            filter_next = now + std::chrono::milliseconds(10);
            std::vector<pt::ipaddress> chosen = policy.filter_choice();
            if (!policy.filter_same(chosen)) {
                const std::size_t leading = std::min(chosen.size(), kernel_room);
                kernel.clear();
                for (std::size_t i = 0; i < leading; ++i) kernel.insert(ntohl(chosen[i].ldata));
                policy.filter_took(chosen, leading);
            }
        }
        while (!reports.empty() && reports.begin()->first <= now) {
            first_report.emplace(reports.begin()->second, seconds_of(now));
            policy.unreachable(pt::ipaddress(htonl(reports.begin()->second)), now);
            reports.erase(reports.begin());
        }
        if (event <= now) policy.upkeep(now);
        deliver(now);
        measure();
        if (next_datagram > now || heads.empty()) continue;
        const std::size_t i = heads.top().second;
        heads.pop();
        read_one = true;
        const datagram d = next[i];
        if (sources[i]->next(next[i])) heads.push({next[i].t, i});
        if (i < flood_sources) ++out.flood_searches;
        if (kernel.count(d.address) != 0) continue;
        const pt::ipaddress address(htonl(d.address));
        if (policy.held(address, now)) continue;
        per_sender.emplace(d.address, std::make_pair(seconds, 0LL));
        ssdp_search search;
        search.address = address;
        search.port = d.port;
        search.mx = d.mx;
        search.st = d.st;
        if (!first_search) first_search = seconds;
        if (i < flood_sources) ++out.flood_read;
        if (d.address == s.counted_host) counted_read[{d.port, d.st}] = seconds;
        policy.search(search, now);
        measure();
        const std::size_t waiting = policy.size().waiting;
        if (waiting > static_cast<std::size_t>(settings.max_pending_searches)) {
            std::ostringstream why;
            why << waiting << " searches waiting at " << seconds << " s";
            note(why);
        }
        deliver(now);
    }
    const std::size_t counted = most_at_once(counted_waits);
    if (counted > static_cast<std::size_t>(settings.max_pending_per_source)) {
        std::ostringstream why;
        why << counted << " searches of one sender waiting at once";
        note(why);
    }
    out.distinct_events = events.size();
    return out;
}

// Which searches of a client were answered within [from, to): "a of b",
// and when those that were not were sent.
struct tally {
    int answered = 0, searches = 0;
    std::string missed;
    std::string text() const {
        return std::to_string(answered) + " of " + std::to_string(searches) +
               (missed.empty() ? "" : " (not answered: sent at" + missed + " s)");
    }
};
tally count(const outcome& o, const std::string& client, double from, double to) {
    tally t;
    for (const watched_search& w : o.watched) {
        if (w.client != client || w.t < from || w.t >= to) continue;
        ++t.searches;
        if (w.answered_at >= 0) {
            ++t.answered;
        } else {
            char at[32];
            std::snprintf(at, sizeof at, " %.2f", w.t);
            t.missed += at;
        }
    }
    return t;
}

// The rounds of a client (by round number) in [from, to): how many had
// their first target answered, and how many every target.
struct rounds {
    int first = 0, all = 0, total = 0;
    // The first round in the window whose every target was answered, -1
    // when none.
    double first_whole = -1;
};
rounds count_rounds(const outcome& o, const std::string& client, double from, double to,
                    std::function<bool(const watched_search&)> which = nullptr) {
    std::map<int, std::vector<const watched_search*>> by_round;
    for (const watched_search& w : o.watched) {
        if (w.client == client && (!which || which(w))) by_round[w.round].push_back(&w);
    }
    rounds r;
    for (const auto& [n, list] : by_round) {
        const double t = list.front()->t;
        if (t < from || t >= to) continue;
        ++r.total;
        bool all = true, first = false;
        std::set<std::string> answered;
        for (const watched_search* w : list) {
            if (w->answered_at >= 0) answered.insert(w->st);
        }
        first = answered.count(list.front()->st) != 0;
        for (const watched_search* w : list) all = all && answered.count(w->st) != 0;
        r.first += first;
        r.all += all;
        if (all && r.first_whole < 0) r.first_whole = t;
    }
    return r;
}

// A discovery of the small control point library finds the server when
// one of its targets is answered.
tally discoveries(const outcome& o, double from, double to) {
    const rounds r0 = count_rounds(o, "miniupnpc", from, to);
    tally t;
    std::map<int, bool> found;
    for (const watched_search& w : o.watched) {
        if (w.client != "miniupnpc") continue;
        found[w.round] = found[w.round] || w.answered_at >= 0;
    }
    std::map<int, double> first_t;
    for (const watched_search& w : o.watched) {
        if (w.client == "miniupnpc" && !first_t.count(w.round)) first_t[w.round] = w.t;
    }
    for (const auto& [round, f] : found) {
        if (first_t[round] < from || first_t[round] >= to) continue;
        ++t.searches;
        t.answered += f;
    }
    (void)r0;
    return t;
}

// 50 000 addresses scattered over 10.0.0.0/8 (none in 10.99.0.0/16), in a
// fixed random order.
std::vector<uint32_t> scattered(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> out;
    while (out.size() < n) {
        const uint32_t a = rng() & 0xffffff;
        if ((a >> 16) == 99 || !seen.insert(a).second) continue;
        out.push_back(ip(10, 0, 0, 0) | a);
    }
    return out;
}

std::vector<std::unique_ptr<source>> one(std::unique_ptr<source> s) {
    std::vector<std::unique_ptr<source>> v;
    v.push_back(std::move(s));
    return v;
}

}  // namespace

namespace {

// The flood of a shape: `rate` datagrams a second until `end` (12 s), the
// i-th from sender(i), "ssdp:all" with that MX (5).
std::function<std::vector<std::unique_ptr<source>>()> flood(double rate,
                                                            std::function<std::pair<uint32_t, int>(uint64_t)> sender,
                                                            int mx = 5, double end = 12) {
    return [=] { return one(std::make_unique<flood_source>(rate, 0, end, sender, mx)); };
}

// A client's searches: one every `gap` seconds from `from` to `to`, each
// from a new port, "ssdp:all" with that MX.
std::vector<watched_search> every(const std::string& client, uint32_t address, double from, double to, double gap,
                                  int mx = 3) {
    std::vector<watched_search> out;
    int port = 45000;
    for (double t = from; t < to; t += gap) out.push_back({client, 0, t, address, port++, "ssdp:all", mx});
    return out;
}

// How long after its first search a client's first search that was
// answered got its answers (-1: none was).
double first_answer(const outcome& o, const std::string& client) {
    double first = -1, answered = -1;
    for (const watched_search& w : o.watched) {
        if (w.client != client) continue;
        if (first < 0 || w.t < first) first = w.t;
        if (w.answered_at >= 0 && (answered < 0 || w.answered_at < answered)) answered = w.answered_at;
    }
    return answered < 0 ? -1 : answered - first;
}

// Four targets, each twice, from one socket: a PC's round.
std::vector<watched_search> pc_round(const std::string& client, int round, double t, uint32_t address, int port) {
    const char* targets[] = {"ssdp:all", "upnp:rootdevice", media_server, content_directory};
    std::vector<watched_search> out;
    for (int copy = 0; copy < 2; ++copy) {
        for (int k = 0; k < 4; ++k)
            out.push_back({client, round, t + 0.1 * copy + 0.01 * k, address, port, targets[k], 3});
    }
    return out;
}

// The i-th datagram of a flood that forges a new address for each.
std::pair<uint32_t, int> fresh_address(uint64_t i) {
    return std::make_pair(ip(10, 1, 0, 0) + static_cast<uint32_t>(i * 7919 % 0xfe0000),
                          1024 + static_cast<int>(i % 60000));
}

// Forged control points from new addresses, each asking for four targets
// twice from one socket, 250 a second.
std::unique_ptr<source> forged_control_points() {
    std::vector<datagram> list;
    const char* targets[] = {"ssdp:all", "upnp:rootdevice", media_server, content_directory};
    for (uint32_t k = 0; k < 3000; ++k) {
        for (int copy = 0; copy < 2; ++copy) {
            for (int i = 0; i < 4; ++i)
                list.push_back({k / 250.0 + 0.1 * copy + 0.01 * i, ip(10, 2, 0, 0) + k, 40000, targets[i], 3, -1});
        }
    }
    return std::make_unique<list_source>(std::move(list));
}

struct row {
    shape s;
    // Quiet searchers answered during the flood at least (of 10), -1: not
    // asked (a searcher that sends one datagram from a new address cannot
    // be told from such a flood).
    int quiet_during;
    // Whether the TV and the PC (its first target at least) are answered
    // during the flood, the small library (from a new address each
    // discovery), and a PC that starts during the flood (its first target).
    bool known_during, new_during, new_pc_during = true;
    // What the shape's own watched searches must get.
    std::function<void(const outcome&)> check = nullptr;
};

// 20 000 busy senders at 40 000/s for `flood_s` seconds; then, `gap_s`
// seconds after its end, 150 new searchers that drain the common bounds,
// and a PC that starts: two sockets 20 ms apart, then a new socket every
// 2 s (its searches watched as "late PC").
shape busy_flood_then_a_pc(int flood_s, int gap_s) {
    const auto flooders = std::make_shared<std::vector<uint32_t>>(scattered(20000, 80));
    shape s{"20 000 busy senders at 40 000/s for " + std::to_string(flood_s) + " s, a PC that starts " +
                std::to_string(gap_s) + " s after",
            flood(
                40000,
                [flooders](uint64_t i) {
                    const std::size_t k = i % flooders->size();
                    return std::make_pair((*flooders)[k], 40000 + static_cast<int>(k % 20000));
                },
                5, flood_s),
            static_cast<double>(flood_s)};
    s.after = gap_s + 25;  // the PC's last search and its answers
    const double late = flood_s + gap_s;
    for (uint32_t k = 0; k < 150; ++k)
        s.more.push_back({"newcomer", 0, late + 0.05 * k / 150, ip(10, 99, 6, 1 + k), 50000, "ssdp:all", 3});
    s.more.push_back({"late PC", 0, late + 0.1, ip(10, 99, 2, 7), 50000, "ssdp:all", 3});
    s.more.push_back({"late PC", 0, late + 0.12, ip(10, 99, 2, 7), 50001, "upnp:rootdevice", 3});
    for (const watched_search& w : every("late PC", ip(10, 99, 2, 7), late + 2.12, late + 20, 2)) s.more.push_back(w);
    return s;
}

// 50 000 places of scattered senders (none in 10.99.0.0/16), searching in
// turn at `rate` a second for `seconds`; `replaced` of the places a second
// (in their order) taken by a new address each time.
std::function<std::vector<std::unique_ptr<source>>()> scattered_senders(double rate, double seconds,
                                                                        uint64_t replaced) {
    constexpr uint64_t places = 50000;
    const auto pool =
        std::make_shared<std::vector<uint32_t>>(scattered(places + replaced * static_cast<uint64_t>(seconds + 1), 84));
    const auto per_second = static_cast<uint64_t>(rate);
    return flood(
        rate,
        [pool, replaced, per_second](uint64_t i) {
            // The k-th place, taken by a new address each time the
            // replacements come round to it.
            const uint64_t k = i % places;
            const uint64_t turned = replaced * (i / per_second);
            const uint64_t rounds = turned / places + (turned % places > k ? 1 : 0);
            const std::size_t at = std::min<std::size_t>(k + places * rounds, pool->size() - 1);
            return std::make_pair((*pool)[at], 40000 + static_cast<int>(k % 20000));
        },
        5, seconds);
}

// The shapes met since the first ones (table() below).
std::vector<row> later_table() {
    std::vector<row> t;
    {
        // Forged senders that each search a second or more apart, as a TV
        // does: first heard during the flood, they are answered as busy
        // senders while it lasts (held until their turn), so that the TV
        // and the PC heard before it keep their room in the stand-by table
        // and in the common bounds. The same with 5 000 of them replaced
        // by new addresses every second.
        for (bool replaced : {false, true}) {
            shape s{replaced ? "50 000 scattered addresses each searching every 1.25 s (40 000/s), 5 000 of them "
                               "replaced every second"
                             : "50 000 scattered addresses each searching every 1.25 s (40 000/s)",
                    scattered_senders(40000, 12, replaced ? 5000 : 0)};
            // 5 000 new addresses a second: searchers that send one datagram
            // cannot be told from them.
            t.push_back({s, replaced ? -1 : 9, true, true, true});
        }
    }
    {
        // The busy flood of above for 20 s, and 10 s after its end the same
        // newcomers and PC: the turns of the flood's senders end with it,
        // and the PC waits only for what waits then.
        const shape s = busy_flood_then_a_pc(20, 10);
        t.push_back({s, 9, true, true, true, [](const outcome& o) {
                         const double answered = first_answer(o, "late PC");
                         std::printf("  the PC that starts 10 s after the flood: answered after %.1f s\n", answered);
                         EXPECT_GE(answered, 0) << "the PC never answered";
                         EXPECT_LE(answered, 3) << "the PC answered late";
                     }});
    }
    {
        // Searches forged from addresses of the server's own network that
        // no host has: their answers are reported unreachable, and each
        // such address is answered again only after 30 s, a minute when it
        // comes back at once.
        shape s{"the server's own /24 (235 addresses no host has) at 100/s for 40 s",
                flood(
                    100,
                    [](uint64_t i) {
                        const uint32_t k = static_cast<uint32_t>(i % 235);
                        return std::make_pair(ip(10, 99, 0, 21 + k), 40000 + static_cast<int>(k));
                    },
                    5, 40),
                40};
        s.unreachable = [](uint32_t a) { return a >= ip(10, 99, 0, 21) && a < ip(10, 99, 0, 21 + 235); };
        t.push_back({s, 10, true, true, true, [](const outcome& o) {
                         std::printf("  answers to addresses no host has: %lld, again %.1f s after the first report\n",
                                     o.unreachable_answers, o.answered_again);
                         // Once its hold has ended: its next search and
                         // that search's delay (MX 5) later.
                         EXPECT_GE(o.answered_again, 30) << "an address no host has answered again";
                         EXPECT_LE(o.answered_again, 30 + 2.35 + 4 + 0.1) << "an address no host has answered again";
                     }});
    }
    {
        // More senders held at once than the held table holds (each sends
        // five copies of its search and is held for a second): a hold
        // beyond it takes the place of the one that ends first.
        shape s{"a new address per five copies of a search at 400 000/s for 2 s",
                flood(
                    400000,
                    [](uint64_t i) {
                        const uint32_t k = static_cast<uint32_t>(i / 5);
                        return std::make_pair(ip(10, 100, 0, 0) + k, 40000 + static_cast<int>(k % 1000));
                    },
                    5, 2),
                2};
        t.push_back({s, -1, true, false, false, [](const outcome& o) {
                         EXPECT_EQ(o.most.held, ssdp_policy::max_held) << "senders held at once";
                     }});
    }
    {
        // New addresses that each send five copies of a search at once, 100
        // a second, fewer than the common bounds admit, after a second of a
        // flood that the common bounds refuse: the listener stays careful
        // for as long as their copies give them away, and none is answered.
        shape s{"a new address per datagram at 2000/s for 1 s, then a new address per five copies at 100/s", [] {
                    std::vector<std::unique_ptr<source>> v;
                    v.push_back(std::make_unique<flood_source>(2000, 0, 1, fresh_address));
                    std::vector<datagram> copies;
                    for (uint32_t k = 0; k < 1100; ++k) {
                        for (int c = 1; c < 5; ++c)
                            copies.push_back({1 + k / 100.0 + 0.01 * c, ip(10, 5, 0, 0) + k, 40000, "ssdp:all", 3, -1});
                    }
                    v.push_back(std::make_unique<list_source>(std::move(copies)));
                    return v;
                }};
        // Their first datagrams, watched.
        for (uint32_t k = 0; k < 1100; ++k)
            s.more.push_back({"copier", 0, 1 + k / 100.0, ip(10, 5, 0, 0) + k, 40000, "ssdp:all", 3});
        t.push_back({s, -1, true, true, true, [](const outcome& o) {
                         const tally copiers = count(o, "copier", 1, 12);
                         EXPECT_EQ(copiers.answered, 0) << "new addresses that send five copies " << copiers.text();
                     }});
    }
    {
        // A host that searches from other sockets while its first search
        // stands by, during a flood of busy senders whose answers fill the
        // queue: one of them is refused
        // and the host held until its turn, and the first, whose sender is
        // held since, is not answered. After the flood, it is. (A small
        // library's discovery of three targets in 6 s from a new address
        // may find the queue full each time.)
        const auto flooders = std::make_shared<std::vector<uint32_t>>(scattered(20000, 80));
        shape s{
            "20 000 busy senders at 40 000/s (MX 10) beside a host searching from other sockets while its "
            "first stands by",
            flood(
                40000,
                [flooders](uint64_t i) {
                    const std::size_t k = i % flooders->size();
                    return std::make_pair((*flooders)[k], 40000 + static_cast<int>(k % 20000));
                },
                10)};
        s.more.push_back({"first socket", 0, 3, ip(10, 99, 2, 50), 50000, "ssdp:all", 3});
        for (int k = 0; k < 8; ++k) {
            s.more.push_back({"other sockets", 0, 3.05 + 0.01 * k, ip(10, 99, 2, 50), 50001 + k, "ssdp:all", 3});
        }
        for (const watched_search& w : every("two sockets later", ip(10, 99, 2, 50), 12 + 3, 12 + 11, 2))
            s.more.push_back(w);
        t.push_back({s, 9, true, false, true, [](const outcome& o) {
                         EXPECT_EQ(count(o, "first socket", 0, 100).answered, 0) << "its search that stood by";
                         const tally later = count(o, "two sockets later", 0, 100);
                         EXPECT_EQ(later.answered, later.searches) << "its searches after the flood " << later.text();
                     }});
    }
    {
        // 300 hosts that each search every 0.4 s, beyond the common bounds
        // together (within their own), beside a host that asks for one
        // target every 50 ms (within its own bounds too): refused again and
        // again, the host is held each time until its turn, after the
        // hosts held for theirs, and answered when it comes (a turn is a
        // place among the hosts refused, not doubled as a host beyond its
        // own bounds is).
        shape s{
            "300 hosts each searching every 0.4 s (MX 1) beside a host asking for one target every 50 ms",
            flood(
                750,
                [](uint64_t i) { return std::make_pair(ip(10, 99, 16, 0) + static_cast<uint32_t>(i % 300), 40000); }, 1,
                40),
            40};
        for (int k = 0; k < 40 * 20; ++k)
            s.more.push_back({"one target", 0, 0.05 * k, ip(10, 99, 2, 60), 50000, "upnp:rootdevice", 1});
        t.push_back({s, 9, true, true, true, [](const outcome& o) {
                         std::vector<double> answered = {0};
                         for (const watched_search& w : o.watched) {
                             if (w.client == "one target" && w.answered_at >= 0) answered.push_back(w.answered_at);
                         }
                         answered.push_back(40);
                         std::sort(answered.begin(), answered.end());
                         double longest = 0;
                         for (std::size_t k = 1; k < answered.size(); ++k)
                             longest = std::max(longest, answered[k] - answered[k - 1]);
                         std::printf("  the host asking every 50 ms: %zu answered, at most %.1f s apart\n",
                                     answered.size() - 2, longest);
                         EXPECT_LE(longest, 5) << "the host went unanswered";
                     }});
    }
    {
        // Hosts heard before the flood (each searched twice while no flood
        // was met), then each searching every 1.6 s: known rare senders, as
        // the TV (which cannot be told from them) and a PC that was on.
        // They take the common bounds down to their last quarter, which
        // searchers that are new keep (a PC that starts meanwhile, a new
        // sender that sends more than one datagram, comes after those and
        // finds the bounds taken down to it).
        shape s{
            "800 hosts heard before, then each searching every 1.6 s", [] {
                std::vector<std::unique_ptr<source>> v;
                std::vector<datagram> before;
                for (uint32_t k = 0; k < 800; ++k) {
                    for (double round : {-3.9, -1.9})
                        before.push_back({round + 1.9 * k / 800, ip(10, 99, 64, 0) + k, 40000, "upnp:rootdevice", 1});
                }
                v.push_back(std::make_unique<list_source>(std::move(before)));
                // (From a new socket each time, MX 1: each search is one of
                // its own.)
                v.push_back(std::make_unique<flood_source>(
                    500, 0, 12,
                    [](uint64_t i) {
                        return std::make_pair(ip(10, 99, 64, 0) + static_cast<uint32_t>(i % 800),
                                              41000 + static_cast<int>(i / 800));
                    },
                    1));
                return v;
            }};
        t.push_back({s, 10, false, true, false});
    }
    {
        // A control point heard before the flood that sends its search five
        // times at once, every 2.5 s from a new socket: while the flood is
        // met, its copies look like a flood's and it is held, again and
        // again, but a few seconds at a time, so that it is answered again
        // soon after the flood.
        shape s{
            "a new address per datagram at 2000/s for 40 s beside a control point heard before, sending five "
            "copies every 2.5 s",
            flood(2000, fresh_address, 5, 40), 40};
        for (int round = 0; round < 22; ++round) {
            for (int copy = 0; copy < 5; ++copy) {
                s.more.push_back({"copies", round, -3.4 + 2.5 * round + 0.01 * copy, ip(10, 99, 2, 31), 50000 + round,
                                  "ssdp:all", 3});
            }
        }
        t.push_back({s, -1, true, true, true, [](const outcome& o) {
                         const rounds r = count_rounds(o, "copies", 0, 40);
                         double first = -1;
                         for (const watched_search& w : o.watched) {
                             if (w.client == "copies" && w.t >= 40 && w.answered_at >= 0 && (first < 0 || w.t < first))
                                 first = w.t;
                         }
                         std::printf(
                             "  the control point: %d of %d rounds answered during the flood, first after it "
                             "%.1f s\n",
                             r.first, r.total, first - 40);
                         EXPECT_GE(first, 40) << "the control point never answered after the flood";
                         EXPECT_LE(first, 40 + 5) << "the control point answered late after the flood";
                     }});
    }
    {
        // Devices that start during a flood of forged senders that each
        // search a second or more apart (5 000 of them replaced every
        // second), and search every 3 s: held until their turn as busy
        // senders while it lasts, they are answered once it has ended (the
        // turns end with the flood, not with the devices' own searches).
        shape s{
            "50 000 scattered addresses, 5 000 of them replaced every second, at 40 000/s for 60 s, beside 5 "
            "devices that start 10 s into it and search every 3 s",
            scattered_senders(40000, 60, 5000), 60};
        s.after = 20;
        for (uint32_t k = 0; k < 5; ++k) {
            for (watched_search w : every("device", ip(10, 99, 9, 1 + k), 10 + 0.6 * k, 60 + s.after - 3, 3)) {
                w.round = static_cast<int>(k);
                s.more.push_back(w);
            }
        }
        // (Like quiet searchers, the small library's first search from a
        // new address cannot be told from the 5 000 new addresses a second,
        // nor its next, a busy sender's, from the flood's.)
        t.push_back({s, -1, true, false, true, [](const outcome& o) {
                         // Their turns end with the flood: from 5 s after
                         // it (when the flood's own searches have had their
                         // answers), every search of theirs is answered, as
                         // anyone's.
                         for (uint32_t k = 0; k < 5; ++k) {
                             double first = -1;
                             for (const watched_search& w : o.watched) {
                                 if (w.client != "device" || w.round != static_cast<int>(k)) continue;
                                 if (w.answered_at >= 60 && (first < 0 || w.answered_at < first)) first = w.answered_at;
                                 if (w.t >= 60 + 5) {
                                     EXPECT_GE(w.answered_at, 0) << "device " << k << " at " << w.t << " s";
                                 }
                             }
                             std::printf("  device %u: first answered %.1f s after the flood\n", k, first - 60);
                         }
                     }});
    }
    {
        // A flood that never pauses: every sender held until its turn, none
        // refused meanwhile. The listener stays careful while the senders
        // it holds send: none of them becomes known, and the TV and the PC
        // heard before the flood keep their room all along.
        shape s{"50 000 scattered addresses each searching every 2.5 s (20 000/s) for 120 s",
                scattered_senders(20000, 120, 0), 120};
        t.push_back({s, 9, true, true, true});
    }
    return t;
}

// The shapes. A long allowed list beside hosts outside it is not here: the
// kernel's filter and the listener drop those hosts before the policy sees
// them (SsdpAtHome.ALongAllowedListIsFilteredByTheKernel).
std::vector<row> table() {
    std::vector<row> t;
    t.push_back({{"no flood", nullptr}, 10, true, true});
    const auto scatter = std::make_shared<std::vector<uint32_t>>(scattered(50000, 1));
    t.push_back({{"50 000 scattered addresses at 100 000/s",
                  flood(100000,
                        [scatter](uint64_t i) {
                            const std::size_t k = i % scatter->size();
                            return std::make_pair((*scatter)[k], 40000 + static_cast<int>(k % 20000));
                        })},
                 9,
                 true,
                 true});
    auto sets = std::make_shared<std::vector<std::vector<uint32_t>>>();
    for (unsigned k = 0; k < 12; ++k) sets->push_back(scattered(5000, 100 + k));
    t.push_back({{"5 000 addresses drawn anew every second at 100 000/s",
                  flood(100000,
                        [sets](uint64_t i) {
                            const auto& set = (*sets)[std::min<std::size_t>(i / 100000, sets->size() - 1)];
                            const std::size_t k = i % set.size();
                            return std::make_pair(set[k], 40000 + static_cast<int>(k % 20000));
                        })},
                 9,
                 true,
                 true});
    for (double rate : {40.0, 100.0, 500.0, 2000.0, 100000.0}) {
        const bool demanded = rate <= 100;
        t.push_back({{"a new address per datagram at " + std::to_string(static_cast<int>(rate)) + "/s",
                      flood(rate, fresh_address)},
                     demanded ? 9 : -1,
                     true,
                     demanded});
    }
    // Forged control points from new addresses, each asking for four
    // targets twice from one socket, 250 a second: they take what new
    // senders that send more than one datagram may; searchers that send one,
    // and the TV and PC that searched before, keep their room (a PC that
    // starts meanwhile cannot be told from them).
    t.push_back(
        {{"a new address per control point (4 targets x 2) at 250/s", [] { return one(forged_control_points()); }},
         9,
         true,
         true,
         false});
    // Both kinds of new senders at once: together they take three quarters
    // of the common bounds at most, the TV and the PC keep the last.
    t.push_back({{"a new address per datagram at 2000/s and per control point at 250/s",
                  [] {
                      std::vector<std::unique_ptr<source>> v;
                      v.push_back(std::make_unique<flood_source>(2000, 0, 12, fresh_address));
                      v.push_back(forged_control_points());
                      return v;
                  }},
                 -1,
                 true,
                 false,
                 false});
    for (double rate : {100.0, 2000.0}) {
        t.push_back({{"the server's own /24 (235 unused addresses) at " + std::to_string(static_cast<int>(rate)) + "/s",
                      flood(rate,
                            [](uint64_t i) {
                                const uint32_t k = static_cast<uint32_t>(i % 235);
                                return std::make_pair(ip(10, 99, 0, 21 + k), 40000 + static_cast<int>(k));
                            })},
                     9,
                     true,
                     true});
    }
    t.push_back(
        {{"8 000 neighbouring senders at 80 000/s",
          flood(80000,
                [](uint64_t i) { return std::make_pair(ip(10, 99, 32, 0) + static_cast<uint32_t>(i % 8000), 40000); })},
         9,
         true,
         true});
    // Held for its own bounds (no flood met: its hold is no turn, and ends
    // when it has room again), its datagrams are dropped unread meanwhile.
    t.push_back({{"one host repeating one search at 1 000/s",
                  flood(1000, [](uint64_t) { return std::make_pair(ip(10, 99, 1, 1), 40000); })},
                 9,
                 true,
                 true,
                 true,
                 [](const outcome& o) {
                     EXPECT_LE(o.flood_read * 100, o.flood_searches)
                         << "datagrams of the host read: " << o.flood_read << " of " << o.flood_searches;
                 }});
    t.push_back(
        {{"200 hosts each searching every 20 ms",
          flood(10000,
                [](uint64_t i) { return std::make_pair(ip(10, 99, 1, 1) + static_cast<uint32_t>(i % 200), 40000); })},
         9,
         true,
         true});
    {
        // A control point that starts: 6 sockets x 4 targets at once, then
        // single searches from new sockets of the same address.
        shape s{"a control point's start-up burst (6 sockets x 4 targets)", nullptr};
        const char* targets[] = {"upnp:rootdevice", media_server, content_directory, "ssdp:all"};
        for (int socket = 0; socket < 6; ++socket) {
            for (int k = 0; k < 4; ++k)
                s.more.push_back({"burst", 0, 1, ip(10, 99, 2, 9), 52000 + socket, targets[k], 3});
        }
        for (double at : {10.0, 12.0, 15.0})
            s.more.push_back({"starter", 0, at, ip(10, 99, 2, 9), 53000 + static_cast<int>(at), "ssdp:all", 3});
        t.push_back({s, 10, true, true, true, [](const outcome& o) {
                         const tally later = count(o, "starter", 0, 100);
                         EXPECT_EQ(later.answered, later.searches) << "its searches later " << later.text();
                     }});
    }
    {
        shape s{"20 control points starting at once (4 targets x 2 each)", nullptr};
        for (uint32_t k = 0; k < 20; ++k) {
            const auto round = pc_round("starting", static_cast<int>(k), 1, ip(10, 99, 5, 1 + k), 50000);
            s.more.insert(s.more.end(), round.begin(), round.end());
        }
        t.push_back({s, 10, true, true, true, [](const outcome& o) {
                         const tally all = count(o, "starting", 0, 100);
                         EXPECT_EQ(all.answered, all.searches) << "their searches " << all.text();
                     }});
    }
    {
        // Its own bounds hold it, whatever its port: the checks of the
        // answers to one sender and of its searches waiting at once.
        shape s{"one host searching from a new port at 200/s",
                flood(200, [](uint64_t i) { return std::make_pair(ip(10, 99, 1, 7), 1024 + static_cast<int>(i)); })};
        s.counted_host = ip(10, 99, 1, 7);
        t.push_back({s, 10, true, true});
    }
    for (int mx : {1, 10, 120}) {
        // MX 1: answered at once, the common bucket bounds them. MX 10 and
        // 120: answers due up to 9 s later, the queue bounds what waits.
        t.push_back(
            {{"1 000 hosts each searching every 0.9 s, MX " + std::to_string(mx),
              flood(
                  1111,
                  [](uint64_t i) { return std::make_pair(ip(10, 99, 80, 0) + static_cast<uint32_t>(i % 1000), 40000); },
                  mx)},
             9,
             true,
             true});
    }
    // Hosts that each search 1.6 s apart: rare senders, as the TV (which
    // cannot be told from them); they leave searchers that are new their
    // quarter of the common bounds.
    t.push_back(
        {{"800 hosts each searching every 1.6 s",
          flood(500,
                [](uint64_t i) { return std::make_pair(ip(10, 99, 64, 0) + static_cast<uint32_t>(i % 800), 40000); })},
         10,
         false,
         true});
    // New addresses that each send one search six times at once: caught by
    // their copies, they leave a PC that starts meanwhile its room.
    t.push_back(
        {{"a new address per six copies of a search at 12 000/s",
          flood(12000,
                [](uint64_t i) { return std::make_pair(ip(10, 3, 0, 0) + static_cast<uint32_t>(i / 6), 40000); })},
         -1,
         true,
         true});
    // Waves of new addresses that each send one search five times, more
    // than the sender table holds in a few seconds: the searchers that
    // stand by meanwhile (quiet ones, the TV, a PC that starts) are
    // answered though the flood pushes them out of the table.
    t.push_back({{"a new address per five copies of a search at 65 000/s",
                  flood(65000,
                        [](uint64_t i) {
                            const uint32_t k = static_cast<uint32_t>(i / 5);
                            return std::make_pair(ip(10, 100, 0, 0) + k % (1u << 18),
                                                  40000 + static_cast<int>(k % 1000));
                        })},
                 9,
                 true,
                 true});
    {
        // A host that floods on is held again each time it is let go,
        // twice as long each time, but a minute at most: searching as a
        // client does afterwards, it is answered again.
        shape s{"one host flooding for 100 s, then searching every 2 s",
                flood(
                    1000, [](uint64_t) { return std::make_pair(ip(10, 99, 1, 9), 40000); }, 5, 100),
                100, every("flooder later", ip(10, 99, 1, 9), 101, 190, 2), 90};
        t.push_back({s, 10, true, true, true, [](const outcome& o) {
                         const double answered = first_answer(o, "flooder later");
                         EXPECT_GE(answered, 0) << "never answered";
                         // Its last hold began before the flood ended.
                         EXPECT_LE(answered, 60 + 2) << "answered late";
                     }});
    }
    {
        // 20 000 busy senders for 120 s: held until their turn, most of
        // their datagrams are dropped unread. Then, 90 s after, 150 new
        // searchers that drain the common bounds, and a PC that starts:
        // two sockets 20 ms apart, then a new socket every 2 s. The flood's
        // turns have ended with it: the PC is answered at once.
        const shape s = busy_flood_then_a_pc(120, 90);
        t.push_back({s, 9, true, true, true, [](const outcome& o) {
                         EXPECT_LE(o.flood_read * 10, o.flood_searches)
                             << "datagrams of busy senders read: " << o.flood_read << " of " << o.flood_searches;
                         const double answered = first_answer(o, "late PC");
                         EXPECT_GE(answered, 0) << "the PC never answered";
                         EXPECT_LE(answered, 3) << "the PC answered late";
                     }});
    }
    {
        // A control point that sends its search five times, every second
        // from one socket: while a flood is met its copies look like a
        // flood's, and it is held, again and again, but a few seconds at a
        // time, so that it is answered again soon after the flood.
        shape s{"a new address per datagram at 2000/s for 16 s beside a control point sending five copies",
                flood(2000, fresh_address, 5, 16), 16};
        s.after = 14;
        for (int round = 0; round < 20; ++round) {
            for (int copy = 0; copy < 5; ++copy) {
                s.more.push_back(
                    {"eager", round, 0.5 + 1.5 * round + 0.01 * copy, ip(10, 99, 2, 30), 50000 + round, "ssdp:all", 3});
            }
        }
        t.push_back({s, -1, true, true, true, [](const outcome& o) {
                         double first = -1;
                         for (const watched_search& w : o.watched) {
                             if (w.client == "eager" && w.t >= 16 && w.answered_at >= 0 && (first < 0 || w.t < first))
                                 first = w.t;
                         }
                         EXPECT_GE(first, 16) << "the control point never answered after the flood";
                         EXPECT_LE(first, 16 + 5) << "the control point answered late after the flood";
                     }});
    }
    {
        // A socket that asks for more targets than a control point while a
        // flood is met (the same service type written with ever more
        // leading zeros, each a target of its own): it floods its episode,
        // and none of the targets that stood by is answered.
        shape s{"a new address per datagram at 2000/s beside a socket asking ten targets in 0.5 s",
                flood(2000, fresh_address)};
        for (int k = 0; k < 10; ++k) {
            s.more.push_back({"many targets", 0, 3 + 0.05 * k, ip(10, 99, 2, 40), 50000,
                              "urn:schemas-upnp-org:service:ContentDirectory:" + std::string(k, '0') + "1", 3});
        }
        t.push_back({s, -1, true, true, true, [](const outcome& o) {
                         for (const watched_search& w : o.watched) {
                             if (w.client == "many targets") {
                                 EXPECT_LT(w.answered_at, 0) << w.st << " answered";
                             }
                         }
                     }});
    }
    {
        // One host beyond its own bounds (12 "ssdp:all" MX 1 in 120 ms):
        // it is held, the others are answered at once, as without it.
        shape s{"one host's burst of 12 searches in 120 ms", nullptr};
        for (int k = 0; k < 12; ++k)
            s.more.push_back({"burst host", 0, 1 + 0.01 * k, ip(10, 99, 2, 20), 40000, "ssdp:all", 1});
        for (uint32_t k = 0; k < 5; ++k) {
            s.more.push_back({"after burst MX 1", 0, 1.2 + 0.4 * k, ip(10, 99, 7, 1 + k), 50000, "ssdp:all", 1});
            s.more.push_back({"after burst MX 3", 0, 1.25 + 0.4 * k, ip(10, 99, 7, 11 + k), 50000, "ssdp:all", 3});
        }
        t.push_back({s, 10, true, true, true, [](const outcome& o) {
                         for (const watched_search& w : o.watched) {
                             if (w.client != "after burst MX 1" && w.client != "after burst MX 3") continue;
                             EXPECT_GE(w.answered_at, 0) << w.client << " at " << w.t << " s: not answered";
                             if (w.client == "after burst MX 1") {
                                 EXPECT_LE(w.answered_at - w.t, 0.05) << "a new searcher at " << w.t << " s stood by";
                             }
                         }
                     }});
    }
    return t;
}

ssdp_settings defaults() { return ssdp_settings(); }

// Every shape with the watched clients beside it: during the flood (0 to
// 12 s) and after it. A flood's own searches stand by for 4.5 s at most
// (MX 5), so from 5 s after its end everyone is answered as without one.
void check_rows(const std::vector<row>& rows) {
    for (const row& r : rows) {
        SCOPED_TRACE(r.s.name);
        const double after = r.s.after;
        const outcome o = simulate(r.s, after, defaults());
        const double end = r.s.flood_end;
        const tally quiet = count(o, "quiet", 2, 12);
        const tally tv = count(o, "TV", 2, end);
        const rounds pc = count_rounds(o, "PC", 2, end);
        const tally mini = discoveries(o, 0, end);
        const tally quiet_after = count(o, "quiet", end + 5, end + after);
        const tally tv_after = count(o, "TV", end + 5, end + after);
        const tally mini_after = discoveries(o, end, end + after);
        const auto same = [](const watched_search& w) { return w.port == 50001; };
        const rounds pc_same = count_rounds(o, "PC", end, end + after, same);
        const rounds pc_new =
            count_rounds(o, "PC", end, end + after, [&](const watched_search& w) { return !same(w); });
        const rounds new_pc = count_rounds(o, "new PC", 0, end);
        std::printf(
            "%s: during: quiet %s, TV %s, PC first target %d of %d, every target %d of %d, new PC %s, "
            "small library %s; after: PC whole %.1f s (its socket), %.1f s (new socket); flood: %lld answers "
            "to %lld searches (%lld read)\n",
            r.s.name.c_str(), quiet.text().c_str(), tv.text().c_str(), pc.first, pc.total, pc.all, pc.total,
            new_pc.all     ? "every target"
            : new_pc.first ? "first target"
                           : "none",
            mini.text().c_str(), pc_same.first_whole - end, pc_new.first_whole - end, o.flood_answers, o.flood_searches,
            o.flood_read);
        EXPECT_EQ(o.stalled, "");
        EXPECT_EQ(o.bound_broken, "");
        EXPECT_LE(o.most.held, ssdp_policy::max_held) << "senders held at once";
        // About 2 MB of searches standing by.
        EXPECT_LE(o.most.standing, 16384u) << "searches standing by at once";
        if (r.quiet_during >= 0) {
            EXPECT_GE(quiet.answered, r.quiet_during) << "quiet searchers " << quiet.text();
        }
        if (r.known_during) {
            EXPECT_GE(tv.answered * 10, tv.searches * 9) << "TV " << tv.text();
            EXPECT_EQ(pc.first, pc.total) << "the PC's first target";
        }
        if (r.new_pc_during) {
            EXPECT_EQ(new_pc.first, 1) << "the first target of a PC that starts during the flood";
        }
        if (r.new_during) {
            EXPECT_EQ(mini.answered, mini.searches) << "small library " << mini.text();
        }
        EXPECT_EQ(quiet_after.answered, quiet_after.searches) << "quiet searchers after " << quiet_after.text();
        EXPECT_EQ(tv_after.answered, tv_after.searches) << "TV after " << tv_after.text();
        EXPECT_EQ(mini_after.answered, mini_after.searches) << "small library after " << mini_after.text();
        EXPECT_GE(pc_same.first_whole, end) << "the PC's socket of the flood, after it";
        EXPECT_LE(pc_same.first_whole, end + 5) << "the PC's socket of the flood, after it";
        EXPECT_GE(pc_new.first_whole, end) << "a new socket of the PC, after the flood";
        EXPECT_LE(pc_new.first_whole, end + 5) << "a new socket of the PC, after the flood";
        if (r.check) r.check(o);
    }
}

}  // namespace

// Every shape of both tables.
std::vector<row> every_shape() {
    std::vector<row> rows = table();
    std::vector<row> later = later_table();
    rows.insert(rows.end(), later.begin(), later.end());
    return rows;
}

// Each shape is a test of its own (numbered in the order of the tables; the
// output names the shape): each stays well within the time a test may take
// under the sanitizers, and the shapes run side by side.
class SsdpPolicyShape : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SsdpPolicyShape, WhatClientsGetDuringAndAfterTheFlood) {
    const std::vector<row> rows = every_shape();
    ASSERT_LT(GetParam(), rows.size());
    check_rows({rows[GetParam()]});
}

INSTANTIATE_TEST_SUITE_P(SsdpPolicy, SsdpPolicyShape, ::testing::Range<std::size_t>(0, every_shape().size()));

// However many searches a flood makes, the policy's own events (answers
// due, searches standing by, ends of holds) come together at a few times a
// second: the listener wakes for the datagrams it reads, not once for each
// of their due times.
TEST(SsdpPolicy, EventsOfAFloodComeTogether) {
    for (double rate : {500.0, 2000.0, 20000.0}) {
        shape s{"new addresses",
                [rate] {
                    return one(std::make_unique<flood_source>(rate, 0, 8, [](uint64_t i) {
                        return std::make_pair(ip(10, 1, 0, 0) + static_cast<uint32_t>(i), 40000);
                    }));
                },
                8};
        const outcome o = simulate(s, 1, defaults());
        EXPECT_LE(o.distinct_events, 110u) << rate << " searches a second";
    }
}

namespace {

ssdp_search search_from(uint32_t address, int port, const char* st = "ssdp:all", int mx = 3) {
    ssdp_search s;
    s.address = pt::ipaddress(htonl(address));
    s.port = port;
    s.st = st;
    s.mx = mx;
    return s;
}

// The answers due by then, by sender address.
std::map<uint32_t, int> answers_due(ssdp_policy& policy, clock_type::time_point now) {
    std::map<uint32_t, int> out;
    policy.upkeep(now);
    ssdp_responder r(ssdp_search(), now);
    while (policy.take_due(now, r)) ++out[ntohl(r.search().address.ldata)];
    return out;
}

}  // namespace

// A sender held for its own bounds is held alone: its datagrams read while
// it is held (before the kernel's filter takes it) leave the listener as it
// was, and a new searcher is answered at once. Held for a flood too (here
// as unreachable), its datagrams keep the listener careful: a new searcher
// stands by.
TEST(SsdpPolicy, OnlyTheDatagramsOfASenderHeldForAFloodKeepTheListenerCareful) {
    ssdp_settings settings;
    settings.answer_delay_ms = [](int) { return 0; };
    ssdp_policy policy(identity(), settings);
    const uint32_t host = ip(10, 99, 2, 20), searcher = ip(10, 99, 7, 1), later = ip(10, 99, 7, 2);
    const pt::ipaddress host_address(htonl(host));
    // 12 "ssdp:all" in 120 ms: beyond its own bounds.
    for (int k = 0; k < 12; ++k) {
        const auto t = at(1 + 0.01 * k);
        if (!policy.held(host_address, t)) policy.search(search_from(host, 40000, "ssdp:all", 1), t);
    }
    answers_due(policy, at(1.12));
    for (int k = 0; k < 50; ++k) EXPECT_TRUE(policy.held(host_address, at(1.12 + 0.01 * k)));
    policy.search(search_from(searcher, 50000), at(1.7));
    EXPECT_EQ(answers_due(policy, at(1.7)), (std::map<uint32_t, int>{{searcher, 1}}));

    policy.unreachable(host_address, at(1.8));
    for (int k = 0; k <= 300; ++k) EXPECT_TRUE(policy.held(host_address, at(1.8 + 0.01 * k)));
    policy.search(search_from(later, 50000), at(4.8));
    EXPECT_EQ(answers_due(policy, at(4.8)), (std::map<uint32_t, int>{}));
    EXPECT_EQ(answers_due(policy, at(5.8)), (std::map<uint32_t, int>{{later, 1}}));
}

// Answers that reach no host (the listener learns it from the kernel, one
// report for each answer it gave up on): the sender is not answered for a
// while, its waiting answers are dropped, and it is answered again once the
// hold has ended; held again soon after, for twice as long.
TEST(SsdpPolicy, ASenderOurAnswersDoNotReachIsAnsweredAgainLater) {
    ssdp_settings settings;
    settings.answer_delay_ms = [](int) { return 1000; };
    ssdp_policy policy(identity(), settings);
    const uint32_t gone = ip(10, 99, 0, 50), other = ip(10, 99, 0, 51);
    const pt::ipaddress gone_address(htonl(gone));
    policy.search(search_from(gone, 40000), at(0));
    policy.search(search_from(other, 40000), at(0));
    policy.unreachable(gone_address, at(0.5));
    // The other answers of the same search, reported as the kernel gives
    // up on them.
    policy.unreachable(gone_address, at(0.6));
    EXPECT_EQ(answers_due(policy, at(1)), (std::map<uint32_t, int>{{other, 1}}));
    policy.unreachable(gone_address, at(2));
    EXPECT_TRUE(policy.held(gone_address, at(2)));
    EXPECT_TRUE(policy.held(gone_address, at(2)));  // its searches are dropped unread
    EXPECT_FALSE(policy.held(pt::ipaddress(htonl(other)), at(2)));
    policy.upkeep(at(0.5 + ssdp_policy::unreachable_ms / 1000.0 - 0.1));
    EXPECT_TRUE(policy.held(gone_address, at(0.5 + ssdp_policy::unreachable_ms / 1000.0 - 0.1)));

    // Back (or never gone): answered again.
    policy.upkeep(at(0.5 + ssdp_policy::unreachable_ms / 1000.0));
    EXPECT_FALSE(policy.held(gone_address, at(0.5 + ssdp_policy::unreachable_ms / 1000.0)));
    const double back = 0.6 + ssdp_policy::unreachable_ms / 1000.0;
    policy.search(search_from(gone, 40001), at(back));
    EXPECT_EQ(answers_due(policy, at(back + 1)), (std::map<uint32_t, int>{{gone, 1}}));
    // Gone again at once: held twice as long.
    policy.unreachable(gone_address, at(back + 2));
    policy.unreachable(gone_address, at(back + 2.1));
    const double again = back + 2 + 2 * ssdp_policy::unreachable_ms / 1000.0;
    policy.upkeep(at(again - 0.1));
    EXPECT_TRUE(policy.held(gone_address, at(again - 0.1)));
    policy.upkeep(at(again));
    EXPECT_FALSE(policy.held(gone_address, at(again)));
}

// A flood fills the tables to their bounds at most; once it has ended, they
// empty without another datagram, their room is given back (upkeep says
// so, once), and senders that stay are kept.
TEST(SsdpPolicy, TablesEmptyAfterAFlood) {
    ssdp_settings settings;
    auto rng = std::make_shared<std::mt19937>(74);
    settings.answer_delay_ms = [rng](int mx) { return static_cast<int>((*rng)() % static_cast<unsigned>(mx)) * 1000; };
    ssdp_policy policy(identity(), settings);
    const auto scatter = scattered(60000, 3);
    ssdp_policy::sizes most{0, 0, 0, 0};
    int gave_back = 0;
    // 80 000 new senders, then those of a scattered flood, each twice a
    // second, 100 000 a second in all; a TV searches every 2 s throughout.
    double t = 0;
    const double step = 1.0 / 100000;
    for (uint64_t i = 0; i < 200000; ++i, t += step) {
        const uint32_t a = i < 80000 ? ip(10, 1, 0, 0) + static_cast<uint32_t>(i) : scatter[i % scatter.size()];
        if (!policy.held(pt::ipaddress(htonl(a)), at(t))) policy.search(search_from(a, 40000, "ssdp:all", 5), at(t));
        if (i % 1000 == 0) {
            gave_back += policy.upkeep(at(t)) ? 1 : 0;
            ssdp_responder r(ssdp_search(), at(t));
            while (policy.take_due(at(t), r)) {
            }
            const auto z = policy.size();
            most = {std::max(most.senders, z.senders), std::max(most.held, z.held), std::max(most.standing, z.standing),
                    std::max(most.waiting, z.waiting)};
        }
        if (i % 200000 == 0) policy.search(search_from(ip(10, 99, 2, 2), 41000 + static_cast<int>(i)), at(t));
    }
    EXPECT_EQ(most.senders, ssdp_policy::max_senders);
    EXPECT_LE(most.held, ssdp_policy::max_held);
    EXPECT_LE(most.standing, ssdp_policy::max_standby);
    EXPECT_LE(most.waiting, static_cast<std::size_t>(settings.max_pending_searches));
    EXPECT_EQ(gave_back, 0);
    // No datagram for two minutes but the TV's, every 2 s.
    for (double after = t; after < t + 120; after += 0.1) {
        gave_back += policy.upkeep(at(after)) ? 1 : 0;
        ssdp_responder r(ssdp_search(), at(after));
        while (policy.take_due(at(after), r)) {
        }
        if (static_cast<int>(after * 10) % 20 == 0) {
            policy.search(search_from(ip(10, 99, 2, 2), 42000 + static_cast<int>(after * 10)), at(after));
        }
    }
    const auto left = policy.size();
    EXPECT_LE(left.senders, 1u);
    EXPECT_EQ(left.held, 0u);
    EXPECT_EQ(left.standing, 0u);
    EXPECT_EQ(gave_back, 1);
}
