// The log of a run of refusals: one line at once, then one an interval with
// the number refused meanwhile, and a line at once again after a quiet
// interval.
#include "http/refusal_log.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/logger.h"
#include "tests/support/log_file.h"

TEST(RefusalLog, OneLineForARunThenTheNumberMeanwhile) {
    kr_test::log_file log(log_info);
    refusal_log refusals(std::chrono::milliseconds(300));
    const auto refuse = [&] {
        long also = 0;
        if (!refusals.due(also)) return;
        log_line line(log_info, __FILE__, __LINE__);
        line << "turned away";
        note_more(line, also);
    };
    for (int i = 0; i < 6; ++i) refuse();
    EXPECT_EQ(log.count("turned away"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    refuse();
    EXPECT_EQ(log.count("turned away (5 more refused since the last report)"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    refuse();  // after a quiet interval: at once, and nothing meanwhile
    EXPECT_EQ(log.count("turned away"), 3);
    EXPECT_EQ(log.count("more refused"), 1);
}
