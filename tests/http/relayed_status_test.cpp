// The status a relay passes on for the target's status.
#include <gtest/gtest.h>

#include "http/request_proxy.h"

TEST(RelayedStatus, TargetStatusUnlessItWouldPassForThisServersOwn) {
    const struct {
        int target;
        int relayed;
    } cases[] = {{200, 200}, {204, 204}, {400, 400}, {404, 404}, {429, 429}, {500, 500}, {503, 503}, {401, 502},
                 {407, 502}, {0, 502},   {101, 502}, {600, 502}, {202, 200}, {302, 502}, {410, 400}, {504, 502}};
    for (const auto& c : cases) EXPECT_EQ(relayed_status(c.target), c.relayed) << c.target;
}
