// The log of a run of refusals: one line at once, then one an interval with
// the number refused meanwhile, and a line at once again after a quiet
// interval; a count that no later refusal carries is written when its
// interval is over, at a stop and when the log goes away. On the test's own
// clock (time points handed in).
#include "http/refusal_log.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "runtime/logger.h"
#include "tests/support/log_file.h"

namespace {

using std::chrono::milliseconds;
using clock_type = refusal_log::clock;

constexpr milliseconds interval(300);

// A refusal of the kind "turned away" at `now`, logged as its callers do.
void refuse(refusal_log& refusals, clock_type::time_point now) {
    long also = 0;
    if (!refusals.due(also, now)) return;
    log_line line(log_info, __FILE__, __LINE__);
    line << "turned away: a client";
    note_more(line, also);
}

}  // namespace

TEST(RefusalLog, OneLineForARunThenTheNumberMeanwhile) {
    kr_test::log_file log(log_info);
    refusal_log refusals("turned away", log_info, interval);
    const auto t0 = clock_type::now();
    for (int i = 0; i < 6; ++i) refuse(refusals, t0 + milliseconds(i));
    EXPECT_EQ(log.count("turned away"), 1);
    refuse(refusals, t0 + milliseconds(400));
    EXPECT_EQ(log.count("turned away: a client (5 more refused since the last report)"), 1);
    refuse(refusals, t0 + milliseconds(800));  // after a quiet interval: at once, and nothing meanwhile
    EXPECT_EQ(log.count("turned away"), 3);
    EXPECT_EQ(log.count("refused since"), 1);
}

// A run that ends: its count is written once its interval is over, by
// whoever looks then, without another refusal; each log by its own
// interval, and the next refusal is written at once again.
TEST(RefusalLog, ACountIsWrittenWhenItsIntervalIsOver) {
    kr_test::log_file log(log_info);
    refusal_log early("turned away early", log_warn, interval);
    refusal_log late("turned away late", log_info, interval);
    const auto t0 = clock_type::now();
    for (int i = 0; i < 5; ++i) refuse(early, t0 + milliseconds(i));
    for (int i = 0; i < 3; ++i) refuse(late, t0 + milliseconds(100 + i));
    refusal_log::write_due(t0 + interval - milliseconds(1));
    EXPECT_EQ(log.count("refused since"), 0) << log.text();

    refusal_log::write_due(t0 + interval);
    EXPECT_EQ(log.count("[WRN] turned away early (4 refused since the last report)"), 1) << log.text();
    EXPECT_EQ(log.count("refused since"), 1) << log.text();
    refusal_log::write_due(t0 + interval + milliseconds(100));
    EXPECT_EQ(log.count("[NFO] turned away late (2 refused since the last report)"), 1) << log.text();
    refusal_log::write_due(t0 + 10 * interval);
    EXPECT_EQ(log.count("refused since"), 2) << "each count once";

    // Written: the next refusal is a line at once, as after a quiet interval.
    refuse(early, t0 + interval + milliseconds(200));
    EXPECT_EQ(log.count("turned away: a client"), 3) << log.text();
    refuse(early, t0 + interval + milliseconds(201));
    refusal_log::write_due(t0 + 2 * interval + milliseconds(200));
    EXPECT_EQ(log.count("[WRN] turned away early (1 refused since the last report)"), 1) << log.text();
}

// A stop writes every count still pending, its interval over or not; a
// log that goes away writes its own.
TEST(RefusalLog, PendingCountsAreWrittenAtAStopAndWhenTheLogGoesAway) {
    kr_test::log_file log(log_info);
    const auto t0 = clock_type::now();
    auto gone = std::make_unique<refusal_log>("turned away, then gone", log_info, std::chrono::seconds(10));
    {
        refusal_log kept("turned away, then stopped", log_info, std::chrono::seconds(10));
        for (int i = 0; i < 300; ++i) {
            refuse(kept, t0 + milliseconds(i));
            refuse(*gone, t0 + milliseconds(i));
        }
        refusal_log::write_pending();
        EXPECT_EQ(log.count("turned away, then stopped (299 refused since the last report)"), 1) << log.text();
        EXPECT_EQ(log.count("turned away, then gone (299 refused since the last report)"), 1) << log.text();
        refuse(*gone, t0 + milliseconds(300));  // at once again
        refuse(*gone, t0 + milliseconds(301));
    }  // `kept` has nothing left to write
    EXPECT_EQ(log.count("refused since"), 2) << log.text();
    gone.reset();
    EXPECT_EQ(log.count("turned away, then gone (1 refused since the last report)"), 1) << log.text();
}

// A line that stands for several refusals ("closed 3 connections") names
// them itself; those of the calls that were not due all reach the next
// line, or the count written when the interval is over.
TEST(RefusalLog, EveryRefusalOfACallIsCounted) {
    kr_test::log_file log(log_info);
    refusal_log refusals("turned away", log_info, interval);
    const auto t0 = clock_type::now();
    long also = -1;
    EXPECT_TRUE(refusals.due(also, 3, t0));
    EXPECT_EQ(also, 0);
    EXPECT_FALSE(refusals.due(also, 4, t0 + milliseconds(1)));
    EXPECT_FALSE(refusals.due(also, 5, t0 + milliseconds(2)));
    EXPECT_TRUE(refusals.due(also, 2, t0 + milliseconds(400)));
    EXPECT_EQ(also, 9);
    EXPECT_FALSE(refusals.due(also, 6, t0 + milliseconds(401)));
    EXPECT_FALSE(refusals.due(also, t0 + milliseconds(402)));
    refusal_log::write_due(t0 + milliseconds(800));
    EXPECT_EQ(log.count("turned away (7 refused since the last report)"), 1) << log.text();
}
