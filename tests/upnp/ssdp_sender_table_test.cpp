// The SSDP listener's sender table: the order of the senders seen, and the
// place a new sender takes when the table is full.
#include <gtest/gtest.h>

#include "upnp/ssdp_sender_table.h"

namespace {

ssdp_sender_table::sender_state with_tokens(double tokens) {
    ssdp_sender_table::sender_state s;
    s.tokens = tokens;
    return s;
}

}  // namespace

TEST(SsdpSenderTable, ANewSenderTakesThePlaceOfTheOneSeenLeastRecently) {
    ssdp_sender_table table(3);
    table.touch(1, with_tokens(1));
    table.touch(2, with_tokens(2));
    table.touch(3, with_tokens(3));
    // Seen again: its state stays (not the fresh one), and it is the most
    // recently seen now.
    ssdp_sender_table::sender_state& again = table.touch(1, with_tokens(99));
    EXPECT_EQ(again.tokens, 1);
    again.waiting = 4;
    EXPECT_EQ(table.oldest().first, 2u);
    // Full: the new one takes the place of 2; a look-up keeps the order.
    EXPECT_EQ(table.touch(4, with_tokens(4)).tokens, 4);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find(2), nullptr);
    ASSERT_NE(table.find(1), nullptr);
    EXPECT_EQ(table.find(1)->waiting, 4);
    EXPECT_EQ(table.oldest().first, 3u);
    table.touch(5, with_tokens(5));
    EXPECT_EQ(table.find(3), nullptr);
    EXPECT_NE(table.find(1), nullptr);
}

TEST(SsdpSenderTable, ForgetsFromTheLeastRecentlySeenEnd) {
    ssdp_sender_table table(100);
    EXPECT_EQ(table.oldest().second, nullptr);
    table.forget_oldest();  // nothing to forget
    for (uint32_t a = 1; a <= 5; ++a) table.touch(a, with_tokens(a));
    table.touch(2, with_tokens(0));
    table.forget_oldest();
    table.forget_oldest();
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_EQ(table.find(3), nullptr);
    EXPECT_EQ(table.oldest().first, 4u);
    EXPECT_EQ(table.oldest().second->tokens, 4);
    int waiting = 0;
    table.for_each([&](ssdp_sender_table::sender_state& s) { waiting += ++s.waiting; });
    EXPECT_EQ(waiting, 3);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(table.oldest().second, nullptr);
    // A new one after the clear.
    EXPECT_EQ(table.touch(4, with_tokens(7)).tokens, 7);
}

// A sender seen more than once (a TV, a PC) is remembered however many
// senders seen once come after it; kept senders beyond their room go back
// on probation, the one seen least recently first.
TEST(SsdpSenderTable, ASenderSeenAgainOutlastsSendersSeenOnce) {
    ssdp_sender_table table(8);  // room for 6 kept senders
    table.touch(1, with_tokens(1));
    table.touch(1, with_tokens(0)).waiting = 2;
    for (uint32_t a = 100; a < 1100; ++a) table.touch(a, with_tokens(0));
    ASSERT_NE(table.find(1), nullptr);
    EXPECT_EQ(table.find(1)->waiting, 2);
    EXPECT_EQ(table.size(), 8u);
    // The senders seen once take each other's places.
    EXPECT_EQ(table.find(1092), nullptr);
    EXPECT_NE(table.find(1093), nullptr);

    // Seven kept: the first one goes back on probation, at its least
    // recently seen end (it was seen before the senders there): the next
    // new sender takes its place, the sender seen once lately stays.
    for (uint32_t a = 2; a <= 7; ++a) {
        table.touch(a, with_tokens(0));
        table.touch(a, with_tokens(0));
    }
    EXPECT_EQ(table.oldest().first, 1u);
    table.touch(2000, with_tokens(0));
    EXPECT_EQ(table.find(1), nullptr);
    EXPECT_NE(table.find(1099), nullptr);
    for (uint32_t a = 2; a <= 7; ++a) EXPECT_NE(table.find(a), nullptr) << a;
}
