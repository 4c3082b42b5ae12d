#include "sdk/timed_events_handler.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr pt::datetime second = 1000;
constexpr pt::datetime minute = 60 * second;
constexpr pt::datetime hour = 60 * minute;
constexpr pt::datetime day = 24 * hour;

// The UTC pt::datetime of a local time of day on 2024-03-12 (a day far from
// any daylight-saving change in the usual zones), in the test's time zone.
pt::datetime local_time(int h, int m, int s, int ms = 0) {
    struct tm tm {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 12;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return time_t_to_datetime(mktime(&tm)) + ms;
}

// A handler whose clock the test moves; it records what fired, and can run
// an action from inside on_event.
class test_handler : public timed_events_handler {
public:
    explicit test_handler(pt::datetime start) : timed_events_handler([this] { return now; }), now(start) {}

    pt::datetime now;
    std::vector<int32_t> fired;
    std::function<void(int32_t)> action;

    // Ticks every 100 ms of clock time up to `until` (as the owners' loops
    // do), returning the clock times at which anything fired.
    std::vector<pt::datetime> run_until(pt::datetime until, pt::datetime step = 100) {
        std::vector<pt::datetime> times;
        while (now < until) {
            now += step;
            if (tick()) times.push_back(now);
        }
        return times;
    }

protected:
    void on_event(int32_t id) override {
        fired.push_back(id);
        if (action) action(id);
    }
};

}  // namespace

TEST(UtcClock, UnixEpochConversions) {
    EXPECT_EQ(unix_epoch_datetime, pt::encodedate(1970, 1, 1));
    EXPECT_EQ(datetime_to_time_t(pt::encodedate(2000, 1, 1) + 999), 946684800);
    EXPECT_EQ(datetime_to_time_t(unix_epoch_datetime - 1), -1);
    EXPECT_EQ(time_t_to_datetime(946684800), pt::encodedate(2000, 1, 1));
}

TEST(TimedEvents, IdsAndTable) {
    test_handler h(local_time(12, 0, 0));
    EXPECT_FALSE(h.tick());                 // empty table
    EXPECT_FALSE(h.remove_event(0));        // unknown id
    EXPECT_EQ(h.add_event(1, 1000, 0), 0);  // the first id is 0
    EXPECT_EQ(h.add_event(0, 1000, 0), 1);
    EXPECT_TRUE(h.remove_event(0));
    EXPECT_FALSE(h.remove_event(0));
    EXPECT_EQ(h.add_event(1, 5, 0), 2);  // ids are never reused

    // Bad input is refused and uses no id.
    EXPECT_EQ(h.add_event(3, 1000, 0), -1);
    EXPECT_EQ(h.add_event(-1, 1000, 0), -1);
    EXPECT_EQ(h.add_event(0, -1, 0), -1);
    EXPECT_EQ(h.add_event(2, 0, 24), -1);
    EXPECT_EQ(h.add_event(2, 0, -1), -1);
    EXPECT_EQ(h.add_event(1, 5, 0), 3);
}

TEST(TimedEvents, OnceFiresOnceAndIsGone) {
    test_handler h(local_time(12, 0, 0));
    int32_t id = h.add_event(0, 1000, 0);
    h.now += 999;
    EXPECT_FALSE(h.tick());
    h.now += 1;
    EXPECT_TRUE(h.tick());
    EXPECT_EQ(h.fired, std::vector<int32_t>{id});
    h.now += day;
    EXPECT_FALSE(h.tick());
    EXPECT_FALSE(h.remove_event(id));
}

TEST(TimedEvents, RepeatingCountsFromEachFiring) {
    test_handler h(local_time(12, 0, 0));
    pt::datetime start = h.now;
    int32_t id = h.add_event(1, 86400000, 0);
    // The owner's loop runs late: the timer fires at the first tick at or
    // after its due time, and the next interval counts from that firing.
    h.now = start + day + 250;
    EXPECT_TRUE(h.tick());
    h.now = start + 2 * day + 249;
    EXPECT_FALSE(h.tick());
    h.now = start + 2 * day + 250;
    EXPECT_TRUE(h.tick());
    EXPECT_EQ(h.fired, (std::vector<int32_t>{id, id}));
    EXPECT_TRUE(h.remove_event(id));
}

TEST(TimedEvents, DailyFiresAtItsHourThenOncePerDay) {
    test_handler h(local_time(2, 59, 30));
    int32_t id = h.add_event(2, 0, 3);
    std::vector<pt::datetime> times = h.run_until(local_time(2, 59, 30) + 3 * day + hour);
    ASSERT_EQ(times.size(), 4u);
    // 30 s after it was added, then once on each following day at 03:00:00
    // and never again within the second in which it fired.
    EXPECT_EQ(times[0], local_time(3, 0, 0));
    for (int i = 1; i < 4; ++i) {
        EXPECT_GE(times[i] - local_time(3, 0, 0), i * day) << i;
        EXPECT_LT(times[i] - local_time(3, 0, 0), i * day + 2 * second) << i;
    }
    EXPECT_EQ(h.fired, std::vector<int32_t>(4, id));
}

TEST(TimedEvents, DailyHourTable) {
    struct {
        int h, m, s;  // local time when added
        int hour;
        pt::datetime first;  // time until the first firing
    } table[] = {
        {2, 59, 30, 3, 30 * second}, {3, 0, 0, 3, 0},  // the current second: at once
        {3, 0, 1, 3, day - second},                    // just past: tomorrow
        {23, 0, 0, 0, hour},         {0, 0, 0, 23, 23 * hour},
    };
    for (auto& t : table) {
        test_handler h(local_time(t.h, t.m, t.s));
        pt::datetime added = h.now;
        h.add_event(2, 12345, t.hour);  // the interval of a daily timer is ignored
        if (t.first > 0) {
            h.now = added + t.first - 1;
            EXPECT_FALSE(h.tick()) << t.h << ":" << t.m << ":" << t.s << " hour " << t.hour;
        }
        h.now = added + t.first;
        EXPECT_TRUE(h.tick()) << t.h << ":" << t.m << ":" << t.s << " hour " << t.hour;
        EXPECT_FALSE(h.tick());
    }
}

TEST(TimedEvents, FiresInIdOrderAndOnEventMayChangeTheTable) {
    test_handler h(local_time(12, 0, 0));
    int32_t a = h.add_event(1, 100, 0);
    int32_t b = h.add_event(0, 100, 0);
    int32_t c = h.add_event(1, 100, 0);
    int32_t added = -1;
    h.action = [&](int32_t id) {
        if (id == a) {
            EXPECT_TRUE(h.remove_event(b));  // a later timer removed before its turn
            added = h.add_event(0, 1000, 0);
        }
        if (id == c) {
            EXPECT_TRUE(h.remove_event(c));  // a timer removes itself
        }
    };
    h.now += 100;
    EXPECT_TRUE(h.tick());
    EXPECT_EQ(h.fired, (std::vector<int32_t>{a, c}));
    h.fired.clear();
    h.action = nullptr;
    h.now += 1000;
    EXPECT_TRUE(h.tick());
    EXPECT_EQ(h.fired, (std::vector<int32_t>{a, added}));
    EXPECT_FALSE(h.remove_event(b));
    EXPECT_FALSE(h.remove_event(c));
    EXPECT_FALSE(h.remove_event(added));
    EXPECT_TRUE(h.remove_event(a));
}
