// The room decisions on a clock of the test's own: a small model of the
// collector (connections that arrive, send their heads and bodies at their
// rates, come back when they are answered) carries out what upload_room
// decides, step by step, on a real disk budget of the process's figures,
// for every shape of holder met so far, while another host uploads: what
// that host gets (served, how long until "100 Continue"), and that every
// connection the server ends is answered with a status.
#include "http/upload_room.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/body_budget.h"
#include "http/head_collector.h"
#include "http/http_server_settings.h"

namespace {

using time_point = upload_room::time_point;
constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr int step_ms = 5;
constexpr int64_t lan_rate = 10 * 1000 * 1000;  // a client's bytes a second on the LAN
constexpr int64_t small_body = body_budget::small_body_bytes;

// What the client of one connection does.
struct client {
    int64_t length = 0;  // announced; 0: a head that never ends
    int64_t rate = 0;    // bytes a second of its body, once it may send them
    bool expects_continue = false;
    int64_t stop_at = -1;  // sends this much and then nothing (-1: all)
};

// The rules as the server has them.
upload_room::rules server_rules() { return head_collector::room_rules(http_server_settings{}); }

class model {
public:
    struct ended {
        std::string group;
        int status;       // 200 served, else the answer (0: closed without one)
        bool head;        // a head that never ended
        int64_t wait_ms;  // from its head to its room ("100 Continue"), -1: never had it
    };

    // `reopen_ms`: how soon a client opens its connection again.
    explicit model(std::size_t capacity, int reopen_ms = 0, const upload_room::rules& rules = server_rules())
        : disk_(std::make_shared<body_budget>(body_budget::spill_bytes, body_budget::spill_per_client)),
          room_(rules, disk_),
          capacity_(capacity),
          reopen_ms_(reopen_ms) {}

    time_point now() const { return now_; }
    int64_t elapsed_ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count(); }

    // A connection from the address; `again`: its client opens another
    // like it once it is answered. The id.
    int open(const std::string& group, uint32_t address, const client& c, bool again) {
        const int id = next_id_++;
        conn& n = conns_[id];
        n.group = group;
        n.address = address;
        n.c = c;
        n.again = again;
        n.arrived = now_;
        if (c.length == 0) {
            // A head that never ends: kept, making way first when full (as
            // the collector keeps a head, also when nothing may go).
            if (conns_.size() > capacity_) make_way();
            room_.add_head(id, address, now_, now_);
            room_.heard(id, now_);
            return id;
        }
        // A body, which needs a place among the connections kept.
        upload_room::verdict v = room_.add_upload(id, address, c.length, c.length > small_body, now_);
        if (v != upload_room::verdict::refuse && conns_.size() > capacity_ && !make_way(id)) {
            room_.forget(id);
            v = upload_room::verdict::refuse;
        }
        switch (v) {
            case upload_room::verdict::refuse:
                finish(id, 503);
                break;
            case upload_room::verdict::admit:
                start(id);
                break;
            case upload_room::verdict::wait:
                carry_out(room_.settle(now_, true));
                break;
        }
        return id;
    }

    // Runs for `ms`, calling `each` at every step first.
    void run(int64_t ms, const std::function<void()>& each = {}) {
        for (int64_t t = 0; t < ms; t += step_ms) {
            now_ += std::chrono::milliseconds(step_ms);
            if (each) each();
            reopen();
            send();
            carry_out(room_.settle(now_));
            carry_out(room_.expire(now_));
        }
    }
    // Runs until the connection has ended (at most `ms`).
    bool run_until_ended(int id, int64_t ms, const std::function<void()>& each = {}) {
        for (int64_t t = 0; t < ms && conns_.count(id) > 0; t += step_ms) run(step_ms, each);
        return conns_.count(id) == 0;
    }

    const std::vector<ended>& ends() const { return ends_; }
    const ended* end_of(int id) const {
        auto it = by_id_.find(id);
        return it == by_id_.end() ? nullptr : &ends_[it->second];
    }
    bool is_open(int id) const { return conns_.count(id) > 0; }
    int64_t ended_at(int id) const {
        auto it = ended_ms_.find(id);
        return it == ended_ms_.end() ? -1 : it->second;
    }
    int refused_reservations() const { return refused_reservations_; }
    std::size_t kept() const { return conns_.size(); }

private:
    struct conn {
        std::string group;
        uint32_t address = 0;
        client c;
        bool again = false;
        time_point arrived;
        bool admitted = false;
        int64_t wait_ms = -1;
        time_point sending_from;
        int64_t got = 0;
        int64_t backlog = 0;  // sent while it waited, still in the buffers
        double carry = 0;
        std::unique_ptr<body_budget::share> share;
    };

    bool make_way(int spare = -1) {
        const upload_room::decision d = room_.make_way(now_, spare);
        if (d.id < 0) return false;
        finish(d.id, upload_room::status(d.what));
        return true;
    }

    // Its room is there: reserved, told to continue, and what its client
    // sent meanwhile (without Expect) read.
    void start(int id) {
        conn& n = conns_.at(id);
        if (n.c.length > small_body) {
            n.share = std::make_unique<body_budget::share>(disk_, n.address);
            if (!n.share->take(n.c.length)) {
                // The room it was given is not there: a fault of the model
                // or of the decisions (answered 503 as the collector does).
                ++refused_reservations_;
                finish(id, 503);
                return;
            }
        }
        n.admitted = true;
        n.wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now_ - n.arrived).count();
        if (n.c.expects_continue) {
            room_.continued(id);
            n.sending_from = now_ + std::chrono::milliseconds(step_ms);  // a round trip on the LAN
        } else {
            // Sent with its head and since: the first read brings up to a
            // slice of it, the rest follows at the LAN's speed (from the
            // buffers at both ends, up to 4 MiB).
            n.sending_from = n.arrived - std::chrono::milliseconds(step_ms);
            const int64_t queued = std::min<int64_t>(4 * MiB, bytes_by(n, now_));
            n.got = std::min<int64_t>(256 * KiB, queued);
            n.backlog = queued - n.got;
            n.carry = 0;
            if (n.got > 0) room_.received(id, n.got, now_);
            if (n.got >= n.c.length) finish(id, 200);
        }
    }

    int64_t limit(const conn& n) const { return n.c.stop_at >= 0 ? n.c.stop_at : n.c.length; }
    int64_t bytes_by(const conn& n, time_point t) const {
        if (t <= n.sending_from) return 0;
        const double s = std::chrono::duration<double>(t - n.sending_from).count();
        return std::min<int64_t>(limit(n), static_cast<int64_t>(s * static_cast<double>(n.c.rate)));
    }

    void send() {
        std::vector<int> done;
        for (auto& [id, n] : conns_) {
            if (!n.admitted || now_ <= n.sending_from) continue;
            const double more = static_cast<double>(n.c.rate) * step_ms / 1000.0 + n.carry;
            const int64_t whole = static_cast<int64_t>(more);
            n.carry = more - static_cast<double>(whole);
            const int64_t drained = std::min<int64_t>(n.backlog, lan_rate * step_ms / 1000);
            n.backlog -= drained;
            const int64_t got = std::min(limit(n), n.got + whole + drained);
            if (got > n.got) {
                n.got = got;
                room_.received(id, got, now_);
            }
            if (n.got >= n.c.length) done.push_back(id);
        }
        for (int id : done) finish(id, 200);
    }

    void carry_out(const std::vector<upload_room::decision>& decisions) {
        for (const upload_room::decision& d : decisions) {
            if (conns_.count(d.id) == 0) continue;
            if (d.what == upload_room::end::admit) {
                start(d.id);
            } else {
                finish(d.id, upload_room::status(d.what));
            }
        }
    }

    void finish(int id, int status) {
        auto it = conns_.find(id);
        if (it == conns_.end()) return;
        conn& n = it->second;
        room_.forget(id);
        by_id_[id] = ends_.size();
        ended_ms_[id] = elapsed_ms();
        ends_.push_back({n.group, status, n.c.length == 0, n.admitted ? n.wait_ms : -1});
        if (n.again) again_.push_back({n.group, n.address, n.c, now_ + std::chrono::milliseconds(reopen_ms_)});
        conns_.erase(it);  // its share goes back
    }

    void reopen() {
        std::vector<pending> due;
        for (auto it = again_.begin(); it != again_.end();) {
            if (it->at > now_) {
                ++it;
                continue;
            }
            due.push_back(*it);
            it = again_.erase(it);
        }
        for (const pending& p : due) open(p.group, p.address, p.c, true);
    }

    struct pending {
        std::string group;
        uint32_t address;
        client c;
        time_point at;
    };
    std::shared_ptr<body_budget> disk_;
    upload_room room_;
    std::size_t capacity_;
    int reopen_ms_;
    time_point start_ = time_point() + std::chrono::hours(1);
    time_point now_ = start_;
    int next_id_ = 1000;
    std::map<int, conn> conns_;
    std::vector<pending> again_;
    std::vector<ended> ends_;
    std::map<int, std::size_t> by_id_;
    std::map<int, int64_t> ended_ms_;
    int refused_reservations_ = 0;
};

uint32_t host(int a, int b) { return (127u << 24) | (uint32_t(a) << 8) | uint32_t(b); }

constexpr int64_t upload_16mb = 16 * MiB;

// How another host's uploads fared.
struct tries {
    std::map<int, int> statuses;
    int64_t longest_wait_ms = 0;  // until its room ("100 Continue")
    int served() const {
        auto it = statuses.find(200);
        return it == statuses.end() ? 0 : it->second;
    }
    std::string text() const {
        std::ostringstream s;
        for (const auto& [status, n] : statuses) s << status << " x " << n << "; ";
        s << "longest wait " << longest_wait_ms << " ms";
        return s.str();
    }
};

// `count` uploads from `from`, one after the other, a second apart.
tries upload_in_turn(model& m, uint32_t from, int count, const client& c, const std::function<void()>& each = {}) {
    tries t;
    for (int i = 0; i < count; ++i) {
        const int id = m.open("other", from, c, false);
        m.run_until_ended(id, 60000, each);
        const model::ended* e = m.end_of(id);
        const int status = e == nullptr ? -1 : e->status;
        ++t.statuses[status];
        if (e != nullptr) t.longest_wait_ms = std::max(t.longest_wait_ms, e->wait_ms < 0 ? 99999 : e->wait_ms);
        m.run(1000, each);
    }
    return t;
}

// Every connection the server ended was answered: with its status, or,
// for a head that never ended, closed at its time-out.
void expect_every_end_answered(const model& m) {
    for (const model::ended& e : m.ends()) {
        if (e.head && e.status == 0) continue;
        EXPECT_NE(e.status, 0) << e.group << ": closed without an answer";
    }
    EXPECT_EQ(m.refused_reservations(), 0) << "room given that was not there";
}

}  // namespace

// Holders of the whole budget in every shape met: bodiless heads, bodies
// trickling at 1.1 KB/s and bodies at 150 KB/s (below the pace), from 8, 16
// and 40 hosts with 4 connections each, opened again as soon as they are
// answered. Another host's uploads, with and without Expect, are each
// served, and wait for their room no longer than the start of a body.
TEST(UploadRoom, AnotherHostIsServedBesideEveryShapeOfHolder) {
    const struct {
        int hosts;
        int64_t rate;
    } shapes[] = {{8, 0}, {8, 1100}, {8, 150000}, {16, 0}, {16, 1100}, {16, 150000}, {40, 0}, {40, 1100}, {40, 150000}};
    for (const auto& s : shapes) {
        for (bool expect : {true, false}) {
            SCOPED_TRACE(std::to_string(s.hosts) + " hosts x 4 at " + std::to_string(s.rate) + " B/s" +
                         (expect ? ", Expect" : ""));
            model m(1024);
            for (int h = 0; h < s.hosts; ++h) {
                for (int i = 0; i < 4; ++i) m.open("holders", host(1, h + 1), {upload_16mb, s.rate, false}, true);
            }
            m.run(3000);
            const tries t = upload_in_turn(m, host(0, 3), 4, {upload_16mb, lan_rate, expect});
            EXPECT_EQ(t.served(), 4) << t.text();
            EXPECT_LE(t.longest_wait_ms, 600) << t.text();
            expect_every_end_answered(m);
        }
    }
}

// One host keeps an upload under way at 300 KB/s beside 31 bodiless heads;
// a head from a new address every 25 ms asks for room meanwhile. The host's
// further uploads take their turn before the heads that came after them,
// as another host's do with no upload under way; and the host's upload
// under way is never cut. Without the new heads, the same.
TEST(UploadRoom, UploadsInLineGoBeforeHeadsThatCameLater) {
    const struct {
        const char* name;
        bool under_way;  // the host's upload at 300 KB/s
        bool new_heads;  // one every 25 ms
    } cases[] = {
        {"beside an upload under way, new heads", true, true},
        {"without an upload under way, new heads", false, true},
        {"beside an upload under way, no new heads", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model m(1024);
        const uint32_t v = host(0, 3);
        const int under_way = c.under_way ? m.open("under way", v, {upload_16mb, 300000, false}, false) : -1;
        for (int h = 0; h < (c.under_way ? 31 : 32); ++h)
            m.open("holders", host(1, h + 1), {upload_16mb, 0, false}, true);
        int next = 0;
        const auto new_heads = [&] {
            if (c.new_heads && m.elapsed_ms() % 25 == 0) {
                ++next;
                m.open("new heads", host(10 + next / 250, 1 + next % 250), {upload_16mb, 0, false}, false);
            }
        };
        m.run(3000, new_heads);
        const tries t = upload_in_turn(m, v, 4, {upload_16mb, lan_rate, true}, new_heads);
        EXPECT_EQ(t.served(), 4) << t.text();
        EXPECT_LE(t.longest_wait_ms, 600) << t.text();
        if (under_way >= 0) {
            EXPECT_TRUE(m.is_open(under_way)) << "the upload under way kept its room";
        }
        expect_every_end_answered(m);
    }
}

// One address among 32 x 4 bodiless holders opens 20 heads at a time, each
// again as soon as it is answered: another host's upload waits no longer
// than the start of a body.
TEST(UploadRoom, AnAddressReopeningAtOnceKeepsNobodyWaiting) {
    model m(1024);
    for (int h = 0; h < 32; ++h) {
        for (int i = 0; i < 4; ++i) m.open("holders", host(1, h + 1), {upload_16mb, 0, false}, true);
    }
    for (int i = 0; i < 20; ++i) m.open("churn", host(1, 1), {upload_16mb, 0, false}, true);
    m.run(3000);
    const tries t = upload_in_turn(m, host(0, 3), 5, {9000000, lan_rate, true});
    EXPECT_EQ(t.served(), 5) << t.text();
    EXPECT_LE(t.longest_wait_ms, 600) << t.text();
    expect_every_end_answered(m);
}

// Room used is kept: 32 hosts uploading 16 MiB at the pace fill the budget
// and are all served; another host's upload is told to come back (503)
// after its wait, and is served once they are done.
TEST(UploadRoom, BodiesAtThePaceKeepTheirRoom) {
    model m(1024);
    std::vector<int> uploads;
    for (int h = 0; h < 32; ++h)
        uploads.push_back(m.open("at pace", host(1, h + 1), {upload_16mb, 200000, true}, false));
    m.run(3000);
    const int other = m.open("other", host(0, 3), {upload_16mb, lan_rate, true}, false);
    ASSERT_TRUE(m.run_until_ended(other, 10000));
    EXPECT_EQ(m.end_of(other)->status, 503);
    EXPECT_EQ(m.end_of(other)->wait_ms, -1);
    for (int id : uploads) {
        ASSERT_TRUE(m.run_until_ended(id, 120000));
        EXPECT_EQ(m.end_of(id)->status, 200);
    }
    const tries t = upload_in_turn(m, host(0, 3), 1, {upload_16mb, lan_rate, true});
    EXPECT_EQ(t.served(), 1) << "served once they are done";
    expect_every_end_answered(m);
}

// One host's uploads beyond its share are told to come back at once, and
// those admitted are served; bodies of up to 64 KiB half sent from many
// addresses take no room of the budget and keep nobody's upload waiting.
TEST(UploadRoom, AHostsShareAndSmallBodies) {
    model m(1024);
    std::vector<int> six;
    for (int i = 0; i < 6; ++i) six.push_back(m.open("six", host(0, 2), {upload_16mb, lan_rate, true}, false));
    int at_once = 0;
    for (int id : six) {
        if (!m.is_open(id) && m.end_of(id)->status == 503 && m.end_of(id)->wait_ms < 0) ++at_once;
    }
    EXPECT_EQ(at_once, 2);
    for (int h = 0; h < 20; ++h) {
        for (int i = 0; i < 32; ++i) m.open("half sent", host(2, h + 1), {60000, 30000, false, 30000}, true);
    }
    const tries t = upload_in_turn(m, host(0, 3), 3, {9000000, lan_rate, true});
    EXPECT_EQ(t.served(), 3) << t.text();
    EXPECT_LE(t.longest_wait_ms, 0) << t.text();
    for (int id : six) {
        if (m.is_open(id)) m.run_until_ended(id, 10000);
        if (m.end_of(id)->wait_ms >= 0) {
            EXPECT_EQ(m.end_of(id)->status, 200);
        }
    }
    expect_every_end_answered(m);
}

// With the collector full of slow heads (opened again when closed),
// uploads told to continue, or coming at their pace, are never the
// connections that make way: a host with four uploads under way has a
// fifth served too, and so has another host. The host's uploads under way
// do not count for it when the busiest address makes way: its idle
// connection (a browser's connection opened ahead) stays while the flood's
// addresses hold more heads each, and goes answered (503) as the oldest
// head when they hold one each. Every connection that makes way is
// answered.
TEST(UploadRoom, TheConnectionCapTakesFromTheFlood) {
    const struct {
        int addresses;
        int per_address;
        bool idle_stays;
    } floods[] = {{150, 6, false}, {40, 10, true}};
    for (const auto& f : floods) {
        SCOPED_TRACE(std::to_string(f.addresses) + " addresses x " + std::to_string(f.per_address));
        model m(128, 100);
        const uint32_t v = host(0, 3);
        for (int a = 0; a < f.addresses; ++a) {
            for (int i = 0; i < f.per_address; ++i) m.open("slow heads", host(2, a + 1), {0, 0, false}, true);
        }
        m.run(1000);
        const int idle = m.open("idle", v, {0, 0, false}, false);
        std::vector<int> five;
        for (int i = 0; i < 5; ++i) {
            five.push_back(m.open("five", v, {9000000, 2000000, i % 2 == 0}, false));
            m.run(200);
        }
        for (int id : five) {
            ASSERT_TRUE(m.run_until_ended(id, 30000));
            EXPECT_EQ(m.end_of(id)->status, 200);
        }
        if (f.idle_stays) {
            EXPECT_TRUE(m.is_open(idle)) << "ended " << m.ended_at(idle) << " ms in";
        } else if (!m.is_open(idle)) {
            EXPECT_EQ(m.end_of(idle)->status, 503);
        }
        const tries t = upload_in_turn(m, host(0, 4), 3, {upload_16mb, lan_rate, true});
        EXPECT_EQ(t.served(), 3) << t.text();
        int heads_answered = 0;
        for (const model::ended& e : m.ends()) heads_answered += e.group == "slow heads" && e.status == 503;
        EXPECT_GT(heads_answered, 0);
        expect_every_end_answered(m);
    }
}

namespace {

// Bodies held on a small budget, by id, as the collector holds them.
class holdings {
public:
    explicit holdings(int64_t capacity)
        : disk(std::make_shared<body_budget>(capacity, capacity)), room(server_rules(), disk) {}
    // An upload: "refuse", or what the look at the line that it starts
    // decides ("admit 3" when its room is free, "" while it waits).
    std::string upload(int id, uint32_t address, int64_t length, time_point now) {
        asked_[id] = {address, length};
        switch (room.add_upload(id, address, length, true, now)) {
            case upload_room::verdict::admit:  // (a body that needs no room)
                return "admit";
            case upload_room::verdict::refuse:
                return "refuse";
            case upload_room::verdict::wait:
                break;
        }
        return apply(room.settle(now, true));
    }
    // Carries the decisions out; what they were, as "gave_room 2, admit 5".
    std::string apply(const std::vector<upload_room::decision>& decisions) {
        std::string out;
        for (const upload_room::decision& d : decisions) {
            if (!out.empty()) out += ", ";
            if (d.what == upload_room::end::admit) {
                out += "admit ";
                take(d.id);
            } else {
                out += d.what == upload_room::end::gave_room ? "gave_room " : "ended ";
                held_.erase(d.id);
                room.forget(d.id);
            }
            out += std::to_string(d.id);
        }
        return out;
    }

    std::shared_ptr<body_budget> disk;
    upload_room room;

private:
    void take(int id) {
        held_[id] = std::make_unique<body_budget::share>(disk, asked_.at(id).first);
        held_[id]->take(asked_.at(id).second);
    }
    std::map<int, std::unique_ptr<body_budget::share>> held_;
    std::map<int, std::pair<uint32_t, int64_t>> asked_;
};

}  // namespace

// Room freed goes to the first in line, whatever the addresses behind it
// hold; those behind it take none of the free room it waits for; only room
// that other addresses hold keeps the line.
TEST(UploadRoom, RoomGoesToTheFirstInLine) {
    constexpr int64_t length = 16 * MiB;
    const uint32_t v = host(0, 3);
    const uint32_t a[] = {host(1, 1), host(1, 2), host(1, 3)};
    const uint32_t n[] = {host(3, 1), host(3, 2)};
    const time_point start = time_point() + std::chrono::hours(1);
    time_point t = start;
    const auto at = [&](int ms) { return t = start + std::chrono::milliseconds(ms); };
    // A body that keeps the pace from `t` on (its first kilobyte then).
    const auto at_pace = [&](holdings& h, int id, int from_ms) {
        h.room.received(
            id, 1000 + 200 * (std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count() - from_ms), t);
    };
    {
        SCOPED_TRACE("a host with an upload under way, and new addresses after it");
        holdings h(4 * length);
        at(0);
        ASSERT_EQ(h.upload(1, v, length, t), "admit 1");
        at_pace(h, 1, 0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(h.upload(2 + i, a[i], length, t), "admit " + std::to_string(2 + i));
        // Every body is in its start: V's next upload waits, and so do the
        // new addresses' after it.
        EXPECT_EQ(h.upload(5, v, length, at(10)), "");
        EXPECT_EQ(h.upload(6, n[0], length, at(20)), "");
        EXPECT_EQ(h.upload(7, n[1], length, at(30)), "");
        // Past their start, the bodiless bodies give their room up, for
        // each in turn.
        at(600);
        at_pace(h, 1, 0);
        EXPECT_EQ(h.apply(h.room.settle(t)), "gave_room 2, admit 5, gave_room 3, admit 6, gave_room 4, admit 7");
    }
    {
        SCOPED_TRACE("free room that the first in line waits for");
        holdings h(4 * length);
        at(0);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(h.upload(1 + i, a[i], length, t), "admit " + std::to_string(1 + i));
        ASSERT_EQ(h.upload(4, v, length / 2, t), "admit 4");
        const auto keep_pace = [&] {
            for (int id = 1; id <= 4; ++id) at_pace(h, id, 0);
        };
        // Half the room of an upload is free: the second in line would fit
        // in it, and waits behind the first all the same.
        at(10);
        keep_pace();
        EXPECT_EQ(h.upload(5, n[0], length, t), "");
        at(20);
        keep_pace();
        EXPECT_EQ(h.upload(6, n[1], length / 2, t), "");
        at(1000);
        keep_pace();
        EXPECT_EQ(h.apply(h.room.settle(t)), "");
        at(2010);
        keep_pace();
        EXPECT_EQ(h.apply(h.room.settle(t)), "ended 5, admit 6") << "once the first's wait is over";
    }
    {
        SCOPED_TRACE("the first in line's own bodies behind the pace");
        holdings h(2 * length);
        at(0);
        ASSERT_EQ(h.upload(1, a[0], length, t), "admit 1");
        ASSERT_EQ(h.upload(2, a[1], length, t), "admit 2");
        at(600);
        at_pace(h, 2, 0);
        EXPECT_EQ(h.upload(3, a[0], length, t), "") << "its own body is not cut for it";
        at(610);
        at_pace(h, 2, 0);
        EXPECT_EQ(h.upload(4, n[0], length, t), "gave_room 1, admit 4") << "nor does it keep others waiting";
    }
}

// The busiest address makes way, counted by its connections that may go:
// neither a host's bodies under way nor the upload being placed count for
// it, so its head stays while another address has more that may go.
TEST(UploadRoom, TheBusiestAddressCountsWhatMayGo) {
    const uint32_t v = host(0, 3);
    const uint32_t a = host(1, 1);
    const time_point t = time_point() + std::chrono::hours(1);
    auto disk = std::make_shared<body_budget>(body_budget::spill_bytes, body_budget::spill_per_client);
    const struct {
        const char* name;
        int bodies;    // of the host, told to continue
        bool placing;  // the host's upload being placed
    } cases[] = {{"four bodies under way", 4, false}, {"its upload being placed", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        upload_room room(server_rules(), disk);
        room.add_head(1, v, t, t);  // the oldest
        room.add_head(2, a, t, t);
        room.add_head(3, a, t, t);
        for (int i = 0; i < c.bodies; ++i) {
            ASSERT_EQ(room.add_upload(10 + i, v, 60000, false, t), upload_room::verdict::admit);
            room.continued(10 + i);
        }
        int spare = -1;
        if (c.placing) {
            spare = 20;
            ASSERT_EQ(room.add_upload(spare, v, 9000000, true, t), upload_room::verdict::wait);
        }
        const upload_room::decision d = room.make_way(t, spare);
        EXPECT_EQ(d.id, 2);
        EXPECT_EQ(upload_room::status(d.what), 503);
    }
}
