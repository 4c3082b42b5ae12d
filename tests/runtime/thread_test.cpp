#include "runtime/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "runtime/exception.h"
#include "runtime/parked_threads.h"
#include "runtime/timedsem.h"
#include "tests/runtime/log_capture.h"
#include "tests/support/wait_until.h"

namespace {

// A thread whose body is a function; counts its runs, cleanups and deletes.
class fn_thread : public pt::thread {
public:
    fn_thread(bool autofree, std::function<void(fn_thread&)> body, std::function<void()> on_cleanup = {},
              pt::timedsem* deleted = nullptr, std::size_t stack_size = default_stack_size)
        : pt::thread(autofree), body_(std::move(body)), on_cleanup_(std::move(on_cleanup)), deleted_(deleted) {
        set_stack_size(stack_size);
    }
    ~fn_thread() override {
        if (deleted_ != nullptr) deleted_->post();
    }

    using pt::thread::relax;

    std::atomic<int> runs{0};
    std::atomic<int> cleanups{0};

protected:
    void execute() override {
        ++runs;
        body_(*this);
    }
    void cleanup() override {
        ++cleanups;
        if (on_cleanup_) on_cleanup_();
    }

private:
    std::function<void(fn_thread&)> body_;
    std::function<void()> on_cleanup_;
    pt::timedsem* deleted_;
};

TEST(Thread, StartsOnceAndKnowsItsIdBeforeTheBodyRuns) {
    std::atomic<int> id_in_body{-1};
    fn_thread t(false, [&](fn_thread& self) {
        id_in_body = self.get_id();
        while (!self.get_signaled()) self.relax(100);
    });
    EXPECT_EQ(t.get_id(), 0);
    t.start();
    const int id = t.get_id();  // known as soon as start() returns
    t.start();
    EXPECT_NE(id, 0);
    EXPECT_NE(id, pt::current_thread_id());
    EXPECT_EQ(t.get_id(), id);
    t.signal();
    t.waitfor();
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_EQ(t.cleanups.load(), 1);
    EXPECT_EQ(id_in_body.load(), id);
    EXPECT_TRUE(t.get_finished());
}

TEST(Thread, SignalBeforeStartIsSeenAtTheFirstTest) {
    bool seen = false;
    bool relaxed = false;
    fn_thread t(false, [&](fn_thread& self) {
        seen = self.get_signaled();
        relaxed = self.relax(60000);  // returns at once: the unit is there
    });
    t.signal();
    t.start();
    t.waitfor();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(relaxed);
}

TEST(Thread, TwoSignalsPostTheRelaxSemaphoreOnce) {
    pt::timedsem waiting(0);
    bool first = false;
    bool second = true;
    fn_thread t(false, [&](fn_thread& self) {
        waiting.post();
        first = self.relax(-1);
        second = self.relax(50);
    });
    t.start();
    ASSERT_TRUE(waiting.wait(10000));
    t.signal();
    t.signal();
    t.waitfor();
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
}

TEST(Thread, WaitforReturnsAtOnceWhenNeverStartedOrAlreadyJoined) {
    fn_thread never(false, [](fn_thread&) {});
    never.waitfor();  // must not block or touch a handle that was never set
    never.waitfor();

    fn_thread ended(false, [](fn_thread&) {});
    ended.start();
    ended.waitfor();
    EXPECT_TRUE(ended.get_finished());
    ended.waitfor();
}

TEST(Thread, AutofreeThreadDeletesItself) {
    pt::timedsem deleted(0);
    auto* t = new fn_thread(
        true, [](fn_thread&) {}, {}, &deleted);
    t->start();
    EXPECT_TRUE(deleted.wait(10000));
}

// What escapes a body is logged at error level and ends only that thread;
// the epilogue still runs (cleanup, finished, autofree delete).
TEST(Thread, EscapingExceptionsAreLoggedAndEndOnlyThatThread) {
    struct escape_case {
        const char* name;
        std::function<void()> raise;
        const char* logged;
    };
    const escape_case cases[] = {
        {"pt::exception*", [] { throw new pt::exception("disk gone"); }, "disk gone"},
        {"std::exception", [] { throw std::runtime_error("bad state"); }, "bad state"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kr_test::log_capture capture;
        fn_thread t(false, [&](fn_thread&) { c.raise(); });
        t.start();
        t.waitfor();
        EXPECT_TRUE(t.get_finished());
        EXPECT_EQ(t.cleanups.load(), 1);
        auto lines = capture.lines();
        bool found = false;
        for (const auto& l : lines) {
            if (l.level == pt::log_hook_error && l.text.find(c.logged) != std::string::npos &&
                l.text.find(std::to_string(t.get_id())) != std::string::npos) {
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

TEST(Thread, ThrowingCleanupStillFinishesAndFreesAnAutofreeThread) {
    kr_test::log_capture capture;
    pt::timedsem deleted(0);
    auto* t = new fn_thread(
        true, [](fn_thread&) {}, [] { throw new pt::exception("cleanup failed"); }, &deleted);
    t->start();
    EXPECT_TRUE(deleted.wait(10000));

    fn_thread joined(
        false, [](fn_thread&) {}, [] { throw new pt::exception("cleanup failed"); });
    joined.start();
    joined.waitfor();
    EXPECT_TRUE(joined.get_finished());
}

TEST(Thread, WaitforOnItselfIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            fn_thread t(false, [](fn_thread& self) { self.waitfor(); });
            t.start();
            pt::timedsem never(0);
            never.wait(60000);
        },
        ::testing::ExitedWithCode(0x2f), "Fatal \\[c002f\\]: Can not waitfor\\(\\) on myself");
}

TEST(Thread, WaitforOnAnAutofreeThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pt::timedsem hold(0);
            auto* t = new fn_thread(true, [&](fn_thread&) { hold.wait(-1); });
            t->start();
            t->waitfor();
        },
        ::testing::ExitedWithCode(0x30), "Fatal \\[c0030\\]: Can not waitfor\\(\\) on an autofree thread");
}

TEST(Thread, NameAndLowestPriority) {
    const int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pt::current_thread_id()));
    std::string comm;
    int nice_value = 0;
    bool lowered = false;
    fn_thread t(false, [&](fn_thread& self) {
        pt::set_thread_name("directory_watcher_thread");
        std::ifstream f("/proc/self/task/" + std::to_string(self.get_id()) + "/comm");
        std::getline(f, comm);
        lowered = pt::set_lowest_priority();
        errno = 0;
        nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(self.get_id()));
    });
    t.start();
    t.waitfor();
    EXPECT_EQ(comm, "directory_watch");  // the kernel keeps 15 bytes
    EXPECT_TRUE(lowered);
    EXPECT_EQ(nice_value, 19);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pt::current_thread_id())), main_nice)
        << "only the calling thread is lowered";
}

// An autofree thread that ended leaves its system thread parked for the
// next autofree thread of the same stack size, put back as it was created
// (signal mask, priority); another stack size gets a thread of its own.
TEST(Thread, AutofreeThreadsReuseAParkedSystemThreadAsItWasCreated) {
    // A stack size of this test only: other tests' parked threads differ.
    const std::size_t stack = pt::thread::default_stack_size + 192 * 1024;
    const std::size_t other_stack = stack + 64 * 1024;
    const int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pt::current_thread_id()));
    pt::parked_threads& parked = pt::parked_threads::instance();
    pt::timedsem deleted(0);
    // Starts an autofree thread of that stack size and waits until it was
    // deleted; the id its body saw.
    auto run = [&](std::size_t stack_size, std::function<void()> body) {
        std::atomic<int> id{0};
        auto* t = new fn_thread(
            true,
            [&](fn_thread& self) {
                id = self.get_id();
                body();
            },
            {}, &deleted, stack_size);
        t->start();  // t may be gone as soon as this returns
        EXPECT_TRUE(deleted.wait(10000));
        return id.load();
    };

    const std::size_t before = parked.parked_count();
    const int first = run(stack, [] {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
    });
    ASSERT_TRUE(kr_test::wait_until([&] { return parked.parked_count() > before; }));
    int usr2_blocked = -1;
    const int second = run(stack, [&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        usr2_blocked = sigismember(&mask, SIGUSR2);
    });
    EXPECT_EQ(second, first) << "the parked system thread ran the body";
    EXPECT_EQ(usr2_blocked, 0);

    // A body that lowered its priority: the next body runs at the priority
    // threads are created with (on the same system thread when the priority
    // could be put back, else on a new one).
    run(stack, [] { pt::set_lowest_priority(); });
    int nice_value = -100;
    run(stack, [&] {
        errno = 0;
        nice_value = getpriority(PRIO_PROCESS, static_cast<id_t>(pt::current_thread_id()));
    });
    EXPECT_EQ(nice_value, main_nice);

    // Another stack size: a system thread of its own.
    EXPECT_NE(run(other_stack, [] {}), first);
}

}  // namespace
