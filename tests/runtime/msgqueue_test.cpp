/*
 * Tests a bounded message queue whose messages carry an id and a param. The thread that first
 * calls processmsgs on a non-empty queue becomes its owner, and processmsgs passes each message to
 * msghandler. recording_queue records every handled (id, param) pair under a mutex, so any thread
 * can read them, then calls an optional hook. owner_thread runs processmsgs in a loop until it is
 * signaled. The tests cover post order, refused and waiting posts, ownership, deletion of messages
 * and fatal exits.
 */
#include "runtime/msgqueue.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/thread.h"
#include "runtime/timedsem.h"

namespace {

// Counts the destruction of derived messages.
std::atomic<int> g_destroyed{0};
// The destructor bumps g_destroyed, so a test can tell whether the queue deleted a message it was
// given.
struct counted_message : pt::message {
    explicit counted_message(int id) : pt::message(id, 0) {}
    ~counted_message() override { ++g_destroyed; }
};

class recording_queue : public pt::msgqueue {
public:
    explicit recording_queue(int limit, std::function<void(pt::message&)> on_message = {})
        : pt::msgqueue(limit), on_message_(std::move(on_message)) {}

    // Returns a copy taken under the lock, so the test thread can read it while the owner thread
    // is still appending.
    std::vector<std::pair<int, intptr_t>> handled() {
        std::lock_guard<std::mutex> guard(lock_);
        return handled_;
    }

protected:
    // Records the message before the hook runs, so a message whose hook blocks or throws still
    // shows in handled().
    void msghandler(pt::message& msg) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            handled_.emplace_back(msg.id, msg.param);
        }
        if (on_message_) on_message_(msg);
    }

private:
    std::function<void(pt::message&)> on_message_;
    std::mutex lock_;
    std::vector<std::pair<int, intptr_t>> handled_;
};

// The owner loop of the audio player and the crawler.
class owner_thread : public pt::thread {
public:
    explicit owner_thread(pt::msgqueue& q) : pt::thread(false), q_(q) {}
    // Signals and then waits, so execute() has stopped using q_ before the reference goes away.
    ~owner_thread() override {
        signal();
        waitfor();
    }

protected:
    void execute() override {
        while (!get_signaled()) {
            // Sleeps 5 ms while the queue is empty instead of spinning, and checks the stop signal
            // again after each pass.
            if (q_.get_count() < 1) {
                relax(5);
            } else {
                q_.processmsgs();
            }
        }
    }

private:
    pt::msgqueue& q_;
};

TEST(Msgqueue, HandlesMessagesInPostOrderOnTheOwnerThread) {
    recording_queue q(5000);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(q.post(i, i * 10));
    EXPECT_EQ(q.get_count(), 100);
    q.processmsgs();
    EXPECT_EQ(q.get_count(), 0);
    EXPECT_EQ(q.get_owner(), pt::current_thread_id());
    auto h = q.handled();
    ASSERT_EQ(h.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(h[i], std::make_pair(i, static_cast<intptr_t>(i * 10)));
}

TEST(Msgqueue, ManyPostersThroughASmallQueueKeepEachPostersOrder) {
    // A limit of 50 against 4000 posts makes posters with timeout -1 wait for room again and
    // again.
    recording_queue q(50);
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&q, p] {
            for (int i = 0; i < 1000; ++i) q.post(p, i, -1);
        });
    }
    {
        owner_thread owner(q);
        owner.start();
        for (auto& t : posters) t.join();
        pt::timedsem poll(0);
        while (q.get_count() > 0) poll.wait(5);
    }
    auto h = q.handled();
    ASSERT_EQ(h.size(), 4000u);
    // Posters interleave freely, but each poster p, posted as id p, must show params 0, 1, 2, ...
    // in turn.
    intptr_t next[4] = {0, 0, 0, 0};
    for (const auto& m : h) {
        EXPECT_EQ(m.second, next[m.first]);
        next[m.first] = m.second + 1;
    }
}

TEST(Msgqueue, FullQueueRefusesATimedPostAndWaitsInAnUnlimitedOne) {
    pt::timedsem in_handler(0);
    pt::timedsem go_on(0);
    recording_queue q(5000, [&](pt::message& m) {
        if (m.id == 0) {
            in_handler.post();
            go_on.wait(-1);
        }
    });
    // Timeout 0 never waits; 5000 posts fill the queue to its limit.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(q.post(i, 0, 0));

    g_destroyed = 0;
    auto* refused = new counted_message(9999);
    // A full queue refuses both the non-waiting and the 20 ms post.
    EXPECT_FALSE(q.post(refused, 0));
    EXPECT_FALSE(q.post(refused, 20));
    EXPECT_EQ(g_destroyed.load(), 0) << "a refused message stays the caller's";
    delete refused;
    EXPECT_EQ(q.get_count(), 5000);

    std::atomic<bool> posted{false};
    // With timeout -1 this post waits until the owner takes message 0. The handler holds that
    // message, so the count returns to 5000.
    std::thread poster([&] { posted = q.post(5000, 0, -1); });
    owner_thread owner(q);
    owner.start();
    ASSERT_TRUE(in_handler.wait(10000));
    // The owner has taken message 0 and holds it: one place is free.
    poster.join();
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(q.get_count(), 5000);
    // Releases the held handler; owner's destructor then stops the loop.
    go_on.post();
}

TEST(Msgqueue, ProcessingAnEmptyQueueTakesNoOwnership) {
    recording_queue q(10);
    q.processmsgs();
    EXPECT_EQ(q.get_owner(), 0);
}

TEST(Msgqueue, DestructionDeletesQueuedDerivedMessages) {
    g_destroyed = 0;
    {
        recording_queue q(10);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.post(new counted_message(i)));
    }
    EXPECT_EQ(g_destroyed.load(), 3);
}

TEST(Msgqueue, AThrowingHandlerDeletesItsMessageAndPassesTheErrorOn) {
    recording_queue q(10, [](pt::message& m) {
        if (m.id == 1) throw std::runtime_error("handler failed");
    });
    g_destroyed = 0;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.post(new counted_message(i)));
    // Message 0 is handled and deleted, message 1 throws but is deleted anyway, and message 2
    // stays queued.
    EXPECT_THROW(q.processmsgs(), std::runtime_error);
    EXPECT_EQ(g_destroyed.load(), 2);
    EXPECT_EQ(q.get_count(), 1);
    q.processmsgs();
    EXPECT_EQ(g_destroyed.load(), 3);
}

TEST(Msgqueue, NullMessageIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    recording_queue q(10);
    EXPECT_EXIT(q.post(static_cast<pt::message*>(nullptr)), ::testing::ExitedWithCode(0x2a),
                "Fatal \\[c002a\\]: Invalid message object");
}

TEST(Msgqueue, HandlingOnASecondThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first processmsgs makes the test thread the owner, so the second thread's call ends the
    // process.
    EXPECT_EXIT(
        {
            recording_queue q(10);
            q.post(1);
            q.processmsgs();
            q.post(2);
            std::thread second([&] { q.processmsgs(); });
            second.join();
        },
        ::testing::ExitedWithCode(0x2b), "Fatal \\[c002b\\]: Message queue handled by a second thread");
}

}  // namespace
