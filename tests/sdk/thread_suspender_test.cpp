#include "sdk/thread_suspender.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/logger.h"
#include "sdk/suspendable_thread.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

// A worker that counts its units of work and calls the check point between
// them, passing its own "transaction" as the context.
class test_worker : public suspendable_thread {
public:
    test_worker() : suspendable_thread(false) {}
    ~test_worker() override {
        signal();
        waitfor();
    }

    std::atomic<int> units{0};
    std::atomic<int> suspends{0};
    std::atomic<int> units_at_suspend{-1};
    std::atomic<void*> suspend_context{nullptr};
    int transaction = 0;

protected:
    void execute() override {
        while (!get_signaled()) {
            ++units;
            wait_if_suspended(&transaction);
            relax(1);
        }
    }
    void on_suspend(void* context) override {
        suspend_context = context;
        units_at_suspend = units.load();
        ++suspends;
    }
};

// A clock that the test moves.
struct manual_clock {
    std::atomic<pt::datetime> now{pt::encodedate(2024, 3, 12)};
    utc_clock get() {
        return [this] { return now.load(); };
    }
};

// Collects the process log in a file of the test's folder.
class log_capture {
public:
    explicit log_capture(const kr_test::temp_folder& tmp) : path_(tmp.file("test.log")) {
        logger::instance().open(path_, log_debug, false);
    }
    ~log_capture() { logger::instance().close(); }
    int count(const std::string& text) const {
        std::string log = kr_test::temp_folder::read_file(path_);
        int n = 0;
        for (std::size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }

private:
    std::string path_;
};

}  // namespace

TEST(ThreadSuspender, RequestWithoutTargetIsDropped) {
    manual_clock clock;
    test_worker w;  // outlives the suspender, which resumes it when it ends
    thread_suspender s(clock.get());
    s.request_pause(1000);
    s.step();
    s.set_target(&w, "media_crawler");
    s.step();
    EXPECT_FALSE(w.is_suspended());
    s.request_pause(0);
    s.request_pause(-5);
    s.step();
    EXPECT_FALSE(w.is_suspended());
}

TEST(ThreadSuspender, HoldsUntilThePauseAfterTheLastRequest) {
    kr_test::temp_folder tmp;
    log_capture log(tmp);
    manual_clock clock;
    pt::datetime start = clock.now;
    test_worker w;  // outlives the suspender, which resumes it when it ends
    thread_suspender s(clock.get());
    s.set_target(&w, "media_crawler");

    s.request_pause(1000);
    s.step();
    EXPECT_TRUE(w.is_suspended());
    clock.now = start + 500;
    s.request_pause(1000);
    s.step();
    clock.now = start + 1400;
    s.step();
    EXPECT_TRUE(w.is_suspended());
    clock.now = start + 1500;
    s.step();
    EXPECT_FALSE(w.is_suspended());
    clock.now = start + 5000;
    s.step();
    EXPECT_EQ(log.count("media_crawler suspended"), 1);
    EXPECT_EQ(log.count("media_crawler resumed"), 1);
}

TEST(ThreadSuspender, NewTargetReleasesTheOldOne) {
    manual_clock clock;
    test_worker a, b;  // outlive the suspender
    thread_suspender s(clock.get());
    s.set_target(&a, "a");
    s.request_pause(1000);
    s.step();
    ASSERT_TRUE(a.is_suspended());
    b.hold();  // a new target starts free whatever state it was left in
    s.set_target(&b, "b");
    EXPECT_FALSE(a.is_suspended());
    EXPECT_FALSE(b.is_suspended());
    s.request_pause(1000);
    s.step();
    EXPECT_TRUE(b.is_suspended());
    EXPECT_FALSE(a.is_suspended());
    s.set_target(nullptr, "");
    EXPECT_FALSE(b.is_suspended());
    s.request_pause(1000);
    s.step();
    EXPECT_FALSE(b.is_suspended());
}

TEST(ThreadSuspender, WorkerStopsAtItsCheckPointAndGoesOn) {
    manual_clock clock;
    test_worker w;  // outlives the suspender, which resumes it when it ends
    thread_suspender s(clock.get());
    w.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return w.units > 0; }));
    s.set_target(&w, "worker");
    s.request_pause(1000);
    s.step();
    // on_suspend runs on the worker, once, with the worker's context.
    ASSERT_TRUE(kr_test::wait_until([&] { return w.suspends == 1; }));
    EXPECT_EQ(w.suspend_context.load(), static_cast<void*>(&w.transaction));
    clock.now = clock.now + 999;
    s.step();
    EXPECT_EQ(w.units.load(), w.units_at_suspend.load());  // still waiting
    clock.now = clock.now + 1;
    s.step();
    EXPECT_FALSE(w.is_suspended());
    int held_at = w.units_at_suspend;
    EXPECT_TRUE(kr_test::wait_until([&] { return w.units > held_at; }));
    EXPECT_EQ(w.suspends.load(), 1);
}

TEST(ThreadSuspender, StoppingNeverLeavesTheWorkerBlocked) {
    test_worker w;
    w.start();
    {
        // The real thread on the real clock: a long pause holds the worker
        // until the suspender is stopped.
        thread_suspender s;
        s.set_target(&w, "worker");
        s.start();
        s.request_pause(600000);
        ASSERT_TRUE(kr_test::wait_until([&] { return w.suspends == 1; }));
        s.signal();
        s.waitfor();
        EXPECT_FALSE(w.is_suspended());
    }
    int held_at = w.units_at_suspend;
    EXPECT_TRUE(kr_test::wait_until([&] { return w.units > held_at; }));

    // A held worker that is itself signalled ends although nobody lets it go.
    manual_clock clock;
    thread_suspender s(clock.get());
    s.set_target(&w, "worker");
    s.request_pause(1000);
    s.step();
    ASSERT_TRUE(kr_test::wait_until([&] { return w.suspends == 2; }));
    w.signal();
    ASSERT_TRUE(kr_test::wait_until([&] { return w.get_finished(); }));
    w.waitfor();
    s.set_target(nullptr, "");
}

TEST(ThreadSuspender, ClearedTargetIsNeverHeldAgain) {
    // Steps on other threads race set_target: once set_target(nullptr)
    // returns, the old target is free and stays free.
    manual_clock clock;
    test_worker w;  // outlives the suspender, which resumes it when it ends
    thread_suspender s(clock.get());
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    auto stepper = [&] {
        while (!done) {
            s.request_pause(1000);
            s.step();
            ++steps;
        }
    };
    std::thread t1(stepper), t2(stepper);
    EXPECT_TRUE(kr_test::wait_until([&] { return steps > 100; }));
    for (int i = 0; i < 50000; ++i) {
        s.set_target(&w, "worker");
        s.set_target(nullptr, "");
        if (w.is_suspended()) {
            ADD_FAILURE() << "held after its target was cleared, round " << i;
            break;
        }
    }
    done = true;
    t1.join();
    t2.join();
    EXPECT_FALSE(w.is_suspended());
}
