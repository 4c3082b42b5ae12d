// Semaphores, locks, atomics and the fatal path.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/atomic.h"
#include "runtime/fatal.h"
#include "runtime/log_hook.h"
#include "runtime/mutex.h"
#include "runtime/rwlock.h"
#include "runtime/scopelock.h"
#include "runtime/timedsem.h"

namespace {

// Two units: zero-timeout waits take one each and the third fails at once; post adds one back.
TEST(Timedsem, ZeroPollsAndUnitsAreCounted) {
    pt::timedsem s(2);
    EXPECT_TRUE(s.wait(0));
    EXPECT_TRUE(s.wait(0));
    EXPECT_FALSE(s.wait(0));
    s.post();
    EXPECT_TRUE(s.wait(0));
    EXPECT_FALSE(s.wait(0));
}

// No units, so the wait times out; at least 50 ms must have passed on the steady clock.
TEST(Timedsem, TimedWaitRunsOutOnTheSteadyClock) {
    pt::timedsem s(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Timedsem, PostFromAnotherThreadWakesAnUnlimitedWait) {
    pt::timedsem s(0);
    std::thread poster([&] { s.post(); });
    // -1 waits without a time limit until the other thread posts.
    EXPECT_TRUE(s.wait(-1));
    poster.join();
}

// 65535 is the highest count: posting past it, or creating with 65536 or -1, is fatal with code
// 0xC0029 and exit status 0x29. The threadsafe style runs each death test in a freshly started
// copy of the test binary.
TEST(Timedsem, CountBeyond65535IsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pt::timedsem full(65535);
    EXPECT_EXIT(full.post(), ::testing::ExitedWithCode(0x29), "Fatal \\[c0029\\]: Timed semaphore failed");
    EXPECT_EXIT({ pt::timedsem s(65536); }, ::testing::ExitedWithCode(0x29),
                "Fatal \\[c0029\\]: Timed semaphore failed");
    EXPECT_EXIT({ pt::timedsem s(-1); }, ::testing::ExitedWithCode(0x29), "Fatal \\[c0029\\]: Timed semaphore failed");
}

TEST(Locks, MutexIsReentrantForItsOwnerAndExcludesOthers) {
    pt::mutex m;
    // The scopelock holds m until the end of the test.
    pt::scopelock outer(m);
    {
        pt::scopelock inner(m);  // same thread: no deadlock
        bool other_got_it = true;
        std::thread other([&] { other_got_it = m.try_lock(); });
        other.join();
        EXPECT_FALSE(other_got_it);
    }
    bool other_got_it = true;
    // Leaving the inner scope released one level only, so another thread still can't lock m.
    std::thread other([&] { other_got_it = m.try_lock(); });
    other.join();
    EXPECT_FALSE(other_got_it) << "still held by the outer scopelock";
}

// A held read lock lets another thread read too but not write; std::unique_lock then takes it
// exclusively, and readers are refused.
TEST(Locks, RwlockSharesReadersAndExcludesAWriter) {
    pt::rwlock l;
    l.rdlock();
    bool second_reader = false;
    bool writer = true;
    std::thread other([&] {
        second_reader = l.try_lock_shared();
        if (second_reader) l.rdunlock();
        writer = l.try_lock();
    });
    other.join();
    l.rdunlock();
    EXPECT_TRUE(second_reader);
    EXPECT_FALSE(writer);
    std::unique_lock<pt::rwlock> w(l);
    EXPECT_FALSE(l.try_lock_shared());
}

TEST(Atomic, ExchangeIncrementAndDecrement) {
    int32_t value = 5;
    // pexchange returns the old value; pincrement and pdecrement return the new one.
    EXPECT_EQ(pt::pexchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(pt::pincrement(&value), 10);
    EXPECT_EQ(pt::pdecrement(&value), 9);

    int32_t counter = 0;
    std::vector<std::thread> threads;
    // 4 threads each add 20000 and take 10000, so 4 * 10000 = 40000 when every update is atomic.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) pt::pincrement(&counter);
            for (int i = 0; i < 10000; ++i) pt::pdecrement(&counter);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

// Prints what fatal hands the log hook to stderr, where the death test's pattern can match it.
void stderr_hook(int level, const char* text, bool forced) {
    std::fprintf(stderr, "hook level=%d forced=%d text=%s\n", level, forced ? 1 : 0, text);
}

// fatal prints "Fatal [code]: text" with the code in lower-case hex, hands the same line to the
// log hook at level 5 with forced set, then exits with the code's low byte.
TEST(Fatal, WritesTheCodeInLowerCaseHexThenTheForcedLogLineThenExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pt::set_log_hook(&stderr_hook);
            pt::fatal(0xC0029, "Timed semaphore failed");
        },
        ::testing::ExitedWithCode(0x29),
        "Fatal \\[c0029\\]: Timed semaphore failed\nhook level=5 forced=1 text=Fatal \\[c0029\\]: Timed semaphore "
        "failed");
    // At least five digits.
    EXPECT_EXIT(pt::fatal(0x1A, "short"), ::testing::ExitedWithCode(0x1a), "Fatal \\[0001a\\]: short");
}

// The exit status is the low byte of the code, 0x29 = 41, but a zero low byte would mean success,
// so it becomes 1.
TEST(Fatal, ACodeWhoseLowByteIsZeroDoesNotExitWithSuccess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(pt::fatal_exit_status(0xC0029), 41);
    EXPECT_EQ(pt::fatal_exit_status(0xC0000), 1);
    EXPECT_EXIT(pt::fatal(0xC0000, "zero low byte"), ::testing::ExitedWithCode(1), "Fatal \\[c0000\\]: zero low byte");
}

// An atexit handler calls fatal while the first fatal is exiting: both messages appear and the
// second code's low byte, 5, is the status.
TEST(Fatal, AFatalWhileExitingEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] { pt::fatal(0xC0005, "Not enough memory"); });
            pt::fatal(0xC0029, "Timed semaphore failed");
        },
        ::testing::ExitedWithCode(0x05), "Fatal \\[c0029\\].*\n.*Fatal \\[c0005\\]: Not enough memory");
}

}  // namespace
