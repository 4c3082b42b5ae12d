// Which lingering connection a full closer closes, on a clock of the
// test's own: one decision for each shape of lingering met so far, and
// floods of refused clients played over minutes of that clock.
#include "http/linger_policy.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ms = std::chrono::milliseconds;
using time_point = linger_policy::time_point;

const time_point t0 = time_point{} + std::chrono::hours(1);

time_point at(int millis) { return t0 + ms(millis); }

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// A lingering connection: taken at `taken`, sending `bytes` every `every`
// ms from `from` to `until` (ms of the test's clock).
struct lingerer {
    const char* name;
    uint32_t address;
    bool announced;
    int taken = 0;
    int64_t bytes = 0;
    int every = 0;
    int from = 0;
    int until = 0;
};

// Plays the connections up to `now` on a policy.
void play(linger_policy& policy, const std::vector<lingerer>& all, int now) {
    struct event {
        int time;
        int kind;  // 0: taken, 1: bytes
        int id;
    };
    std::vector<event> events;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const lingerer& l = all[i];
        events.push_back({l.taken, 0, static_cast<int>(i)});
        for (int t = l.from; l.every > 0 && t <= std::min(l.until, now); t += l.every) {
            events.push_back({t, 1, static_cast<int>(i)});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const event& a, const event& b) {
        return a.time != b.time ? a.time < b.time : a.kind < b.kind;
    });
    for (const event& e : events) {
        if (e.time > now) break;
        const lingerer& l = all[static_cast<std::size_t>(e.id)];
        if (e.kind == 0) {
            policy.add(e.id, l.address, l.announced, at(e.time));
        } else {
            policy.received(e.id, l.bytes, at(e.time));
        }
    }
}

}  // namespace

// A full closer makes room from the lowest standing: heads, then bodies
// behind the pace, then young bodies short of it so far, then bodies not
// judged yet; of it the address with the
// most, and of that its quietest (the oldest among equals). A new
// connection that would stand lower than every lingering one closes itself
// ("new" below).
TEST(LingerPolicy, MakesRoomFromTheLowestStandingTheBusiestAddressTheQuietest) {
    const linger_policy::rules paced{1024, 2000};
    const linger_policy::rules no_pace{0, 2000};
    const struct {
        const char* name;
        linger_policy::rules rules;
        std::vector<lingerer> lingering;
        int now;
        bool announced;  // the new connection's client announced a body
        const char* goes;
    } cases[] = {
        {"one host's refused heads make room from their own",
         paced,
         {{"b", 2, false, 0}, {"a1", 1, false, 100}, {"a2", 1, false, 200}},
         5000,
         false,
         "a1"},
        {"the busiest address's quietest, not its first",
         paced,
         {{"b", 2, false, 0}, {"a1", 1, false, 100, 10, 100, 900, 900}, {"a2", 1, false, 200}},
         1000,
         false,
         "a2"},
        {"a head goes before a host's two clients still sending the bodies they announced",
         paced,
         {{"up1", 7, true, 0, 64 * KiB, 250, 0, 60000},
          {"up2", 7, true, 100, 64 * KiB, 250, 100, 60000},
          {"head", 8, false, 200, 0}},
         5000,
         false,
         "head"},
        {"a head goes before bodies announced even when they are silent",
         paced,
         {{"up1", 7, true, 0}, {"up2", 7, true, 100}, {"head", 8, false, 200}},
         5000,
         true,
         "head"},
        {"a head that comes while only bodies linger closes itself",
         paced,
         {{"up1", 7, true, 0}, {"up2", 8, true, 100, 64 * KiB, 250, 100, 60000}},
         5000,
         false,
         "new"},
        {"a silent body goes before a host's two that keep pace",
         paced,
         {{"up1", 7, true, 0, 64 * KiB, 250, 0, 60000},
          {"up2", 7, true, 0, 64 * KiB, 250, 0, 60000},
          {"flood1", 20, true, 100},
          {"flood2", 21, true, 200}},
         5000,
         true,
         "flood1"},
        {"a body trickling a byte every 100 ms goes before a quieter one that keeps pace",
         paced,
         {{"honest", 7, true, 0, 64 * KiB, 250, 0, 4800}, {"trickle", 20, true, 100, 1, 100, 100, 60000}},
         5000,
         true,
         "trickle"},
        {"a body fast at first and silent since is behind the pace once its windows have passed",
         paced,
         {{"burst", 20, true, 0, MiB, 100, 100, 100}, {"honest", 7, true, 0, 4 * KiB, 500, 0, 60000}},
         4200,
         true,
         "burst"},
        {"an announced body that comes while every lingering client keeps pace closes itself",
         paced,
         {{"up1", 7, true, 0, 64 * KiB, 250, 0, 60000}, {"up2", 8, true, 0, 2 * KiB, 500, 0, 60000}},
         5000,
         true,
         "new"},
        {"a body just taken that has brought its window's worth keeps pace",
         paced,
         {{"fresh", 7, true, 4900, 4 * KiB, 50, 4900, 60000}, {"flood1", 20, true, 4800}},
         5000,
         true,
         "flood1"},
        {"bodies not judged yet: the quietest, whatever its address",
         paced,
         {{"x1", 7, true, 4000, 10, 100, 4000, 4950}, {"x2", 7, true, 4100}, {"y", 8, true, 3900}},
         4990,
         true,
         "y"},
        {"a host's young uploads still sending stay before a flood's silent young connections",
         paced,
         {{"flood1", 20, true, 4600},
          {"flood2", 21, true, 4700},
          {"up1", 7, true, 4900, 512, 25, 4900, 60000},
          {"up2", 7, true, 4905, 512, 25, 4905, 60000},
          {"up3", 7, true, 4910, 512, 25, 4910, 60000},
          {"flood3", 22, true, 4950}},
         4960,
         true,
         "flood1"},
        {"young bodies short of the pace so far go before a quieter one sending as it goes",
         paced,
         {{"trickle1", 20, true, 4500, 1, 100, 4530, 60000},
          {"up", 7, true, 4900, KiB, 50, 4900, 60000},
          {"trickle2", 21, true, 4600, 1, 100, 4630, 60000}},
         4940,
         true,
         "trickle1"},
        {"a body just taken, its first bytes not seen yet, is not short of the pace",
         paced,
         {{"trickle", 20, true, 4500, 1, 100, 4538, 60000}, {"just taken", 7, true, 4935}},
         4940,
         true,
         "trickle"},
        {"a body that brought its window's worth at once and is silent since goes before one still sending",
         paced,
         {{"burst", 20, true, 4500, 2 * KiB, 100, 4500, 4500}, {"up", 7, true, 4900, 512, 25, 4900, 60000}},
         4960,
         true,
         "burst"},
        {"an announced body makes room among bodies that brought their window's worth at once",
         paced,
         {{"burst1", 20, true, 4500, 2 * KiB, 100, 4500, 4500}, {"burst2", 21, true, 4600, 64 * KiB, 100, 4600, 4600}},
         4700,
         true,
         "burst1"},
        {"a late burst after a silent start does not keep pace once silent",
         paced,
         {{"late", 20, true, 0, 4 * KiB, 100, 1900, 1900}, {"honest", 7, true, 0, 4 * KiB, 500, 0, 60000}},
         2200,
         true,
         "late"},
        {"without a pace, bodies go by quietness",
         no_pace,
         {{"up1", 7, true, 0, 64 * KiB, 250, 0, 60000},
          {"up2", 7, true, 0, 64 * KiB, 250, 0, 4700},
          {"flood", 20, true, 100}},
         5000,
         true,
         "flood"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        linger_policy policy(c.rules);
        play(policy, c.lingering, c.now);
        const int chosen = policy.make_room_for(c.announced, at(c.now));
        EXPECT_STREQ(chosen < 0 ? "new" : c.lingering[static_cast<std::size_t>(chosen)].name, c.goes);
        // Asked for a descriptor, it gives up the same one (even the lowest
        // standing has a connection to give).
        const int given = policy.make_room(at(c.now));
        ASSERT_GE(given, 0);
        if (chosen >= 0) {
            EXPECT_EQ(given, chosen);
        }
    }
    linger_policy empty(paced);
    EXPECT_EQ(empty.make_room(t0), -1);
    EXPECT_EQ(empty.make_room_for(true, t0), -1);
}

// A full closer under a flood of refused clients that never read (new
// addresses every moment, for a minute of the clock), each announcing a
// large body and then silent, trickling a byte every 100 ms (each at its
// own moment, or all of them at once), sending 64 KiB
// or 2 KiB at once and nothing more, or announcing none (heads): honest
// clients that send the bodies they announced at a reasonable pace, one
// upload after another, find room and are never closed to make room. The
// closer has 256 places (the usual bounds), or 64 (a descriptor limit of
// 1024); a flood of 100 new addresses a second into 64 places, or 1 000
// into 256, is faster than the closer: it fills it within one pace window
// with connections not judged yet, among which each honest upload spends
// its first moments. Honest uploads: a host with two at 256 KiB/s and one
// at 8 KiB/s, or a host with three slow ones (20 KB/s: 400 B every 20 ms,
// or 1 KiB every 50 ms) and another with one. Lingering ends as the closer ends it: after 5 s without a byte, 30 s
// in all, or when the client has sent its body.
TEST(LingerPolicy, AFloodOfRefusedClientsNeverPushesOutAnHonestSender) {
    enum class flood { silent, trickling, trickling_in_one_pass, fast_then_silent, burst_then_silent, heads };
    // The honest uploads: address, bytes every `every` ms, body.
    struct upload {
        uint32_t address;
        int64_t bytes;
        int every;
        int64_t body;
    };
    const std::vector<upload> paced = {
        {7, 64 * KiB, 250, 4 * MiB}, {7, 64 * KiB, 250, 4 * MiB}, {8, 4 * KiB, 500, 128 * KiB}};
    const std::vector<upload> slow = {
        {7, 400, 20, 100 * KiB}, {7, 400, 20, 100 * KiB}, {7, 400, 20, 100 * KiB}, {8, 400, 20, 100 * KiB}};
    const std::vector<upload> chunked = {
        {7, KiB, 50, 100 * KiB}, {7, KiB, 50, 100 * KiB}, {7, KiB, 50, 100 * KiB}, {8, KiB, 50, 100 * KiB}};
    const struct {
        const char* name;
        flood kind;
        std::size_t capacity;
        int per_second;
        const std::vector<upload>* honest;
        int done;  // honest uploads that send their whole body within the minute
    } shapes[] = {
        {"silent", flood::silent, 256, 100, &paced, 9},
        {"trickling", flood::trickling, 256, 100, &paced, 9},
        {"heads", flood::heads, 256, 100, &paced, 9},
        {"64 KiB at once, then silent", flood::fast_then_silent, 256, 100, &paced, 9},
        {"2 KiB at once, then silent", flood::burst_then_silent, 256, 100, &paced, 9},
        {"silent, faster than 64 places", flood::silent, 64, 100, &slow, 40},
        {"trickling, faster than 64 places", flood::trickling, 64, 100, &slow, 40},
        {"trickling in one pass, faster than 64 places", flood::trickling_in_one_pass, 64, 100, &chunked, 44},
        {"heads, faster than 64 places", flood::heads, 64, 100, &slow, 40},
        {"64 KiB at once, faster than 64 places", flood::fast_then_silent, 64, 100, &slow, 40},
        {"2 KiB at once, faster than 64 places", flood::burst_then_silent, 64, 100, &slow, 40},
        {"silent, 1 000 a second", flood::silent, 256, 1000, &slow, 40},
        {"trickling, 1 000 a second", flood::trickling, 256, 1000, &slow, 40},
        {"2 KiB at once, 1 000 a second", flood::burst_then_silent, 256, 1000, &slow, 40},
    };
    const int tick = 10, run = 60000;
    for (const auto& f : shapes) {
        SCOPED_TRACE(f.name);
        const std::vector<upload>& honest = *f.honest;
        linger_policy policy(linger_policy::rules{});
        struct conn {
            int honest = -1;  // the honest upload it is, or -1 (the flood)
            int taken = 0;
            int last = 0;      // its last byte (ms)
            int64_t left = 0;  // of an honest body
        };
        std::map<int, conn> lingering;
        std::map<int, int> honest_id;  // honest upload -> its connection now (none: -1)
        int next_id = 0, flood_closed = 0, honest_closed = 0, honest_refused = 0, honest_done = 0;
        const auto send = [&](int id, int64_t bytes, int now) {
            conn& c = lingering.at(id);
            policy.received(id, bytes, at(now));
            c.last = now;
            c.left -= bytes;
        };
        const auto close = [&](int id) {
            policy.forget(id);
            const int h = lingering.at(id).honest;
            if (h >= 0) honest_id[h] = -1;
            lingering.erase(id);
        };
        // A refused client's connection comes to linger; false when it was
        // closed at once.
        const auto take = [&](uint32_t address, bool announced, int h, int now) {
            if (lingering.size() >= f.capacity) {
                const int chosen = policy.make_room_for(announced, at(now));
                if (chosen < 0) return false;
                if (lingering.at(chosen).honest >= 0) {
                    ++honest_closed;
                } else {
                    ++flood_closed;
                }
                close(chosen);
            }
            const int id = next_id++;
            conn c;
            c.honest = h;
            c.taken = c.last = now;
            if (h >= 0) c.left = honest[static_cast<std::size_t>(h)].body;
            lingering[id] = c;
            policy.add(id, address, announced, at(now));
            if (h >= 0) honest_id[h] = id;
            return true;
        };
        for (std::size_t h = 0; h < honest.size(); ++h) honest_id[static_cast<int>(h)] = -1;
        uint32_t flood_address = 0x0A000000;
        for (int now = 0; now < run; now += tick) {
            // The closer's bounds.
            std::vector<int> ended;
            for (const auto& [id, c] : lingering) {
                if (now - c.last >= 5000 || now - c.taken >= 30000 || (c.honest >= 0 && c.left <= 0)) {
                    ended.push_back(id);
                }
            }
            for (const int id : ended) {
                if (lingering.at(id).honest >= 0 && lingering.at(id).left <= 0) ++honest_done;
                close(id);
            }
            // The flood.
            for (int n = 0; n < f.per_second * tick / 1000; ++n) {
                if (!take(++flood_address, f.kind != flood::heads, -1, now)) continue;
                if (f.kind == flood::fast_then_silent) send(next_id - 1, 64 * KiB, now);
                if (f.kind == flood::burst_then_silent) send(next_id - 1, 2 * KiB, now);
            }
            // Trickling: each connection a byte every 100 ms at its own
            // phase, or all of them at once.
            if (f.kind == flood::trickling || (f.kind == flood::trickling_in_one_pass && now % 100 == 0)) {
                for (auto& [id, c] : lingering) {
                    if (c.honest < 0 && (f.kind == flood::trickling_in_one_pass || now - c.last >= 100)) {
                        send(id, 1, now);
                    }
                }
            }
            // The honest uploads, from the fifth second on, each again as
            // soon as the last has ended.
            for (std::size_t h = 0; h < honest.size() && now >= 5000; ++h) {
                const int at_h = static_cast<int>(h);
                if (honest_id[at_h] < 0) {
                    if (take(honest[h].address, true, at_h, now)) {
                        send(honest_id[at_h], honest[h].bytes, now);
                    } else {
                        ++honest_refused;
                    }
                    continue;
                }
                const conn& c = lingering.at(honest_id[at_h]);
                if ((now - c.taken) % honest[h].every == 0) send(honest_id[at_h], honest[h].bytes, now);
            }
        }
        EXPECT_EQ(honest_closed, 0);
        EXPECT_EQ(honest_refused, 0);
        EXPECT_EQ(honest_done, f.done) << "honest uploads that sent their whole body";
        EXPECT_GT(flood_closed, 1000) << "the flood made room from its own";
    }
}
