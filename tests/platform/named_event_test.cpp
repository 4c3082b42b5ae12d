#include "platform/named_event.h"

#include <cstdlib>
#include <future>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/platform/child_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/file_utils.h"

using platform::named_event;
using platform::spawn_program;

namespace {

// Points the lock folder of this process and its children at the test folder.
class NamedEvent : public kr_test::temp_folder_test {
protected:
    void SetUp() override { ::setenv("KORVELANDINE_LOCK_DIR", tmp.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("KORVELANDINE_LOCK_DIR"); }

    int child(std::vector<std::string> args) {
        args.insert(args.begin(), child_program());
        auto r = spawn_program(args, true, true);
        return r.started ? r.exit_status : -1;
    }
};

}  // namespace

TEST_F(NamedEvent, FirstProcessCreatesSecondFindsIt) {
    {
        named_event mine("Global\\Korvelandine");
        EXPECT_TRUE(mine.created());
        EXPECT_EQ(child({"event-created", "Global\\Korvelandine"}), 1);
        // Another object in this process sees it existing too.
        named_event again("Korvelandine");
        EXPECT_FALSE(again.created());
    }
    // Gone with its creator: the next one creates it again.
    EXPECT_EQ(child({"event-created", "Korvelandine"}), 0);
    named_event later("Korvelandine");
    EXPECT_TRUE(later.created());
}

TEST_F(NamedEvent, ALeftOverLockFileIsNoEvent) {
    // A creator that was killed leaves its files; the kernel dropped its lock.
    tmp.write_file("Stale.lock", "");
    tmp.write_file("Stale.fifo", "");
    named_event e("Stale");
    EXPECT_TRUE(e.created());
}

TEST_F(NamedEvent, SetInAnotherProcessWakesTheCreator) {
    named_event mine("KorvelandineController");
    ASSERT_TRUE(mine.created());
    EXPECT_FALSE(mine.wait(20));
    EXPECT_EQ(child({"event-set", "KorvelandineController"}), 0);
    EXPECT_TRUE(mine.wait(10000));
    EXPECT_TRUE(mine.wait(0));  // manual reset: stays set
}

TEST_F(NamedEvent, SetHereWakesTheCreatorProcess) {
    std::string ready = tmp.file("ready.txt");
    auto holder = std::async(std::launch::async, [&] { return child({"event-hold", "Quit", ready}); });
    ASSERT_TRUE(kr_test::wait_until([&] { return file_exists(ready); }));
    EXPECT_EQ(read_text_file(ready), "created\n");
    named_event opener("Quit");
    EXPECT_FALSE(opener.created());
    EXPECT_TRUE(opener.set());
    EXPECT_EQ(holder.get(), 0);
}

TEST_F(NamedEvent, SetWithoutCreatorFails) {
    // Someone holds the lock but never listens (no FIFO): set gives up.
    named_event holder("Deaf");
    ASSERT_TRUE(holder.created());
    std::remove(tmp.file("Deaf.fifo").c_str());
    named_event other("Deaf");
    EXPECT_FALSE(other.set());
}

TEST(NamedEventNames, FileNames) {
    EXPECT_EQ(named_event::file_name("Global\\Korvelandine"), "Korvelandine");
    EXPECT_EQ(named_event::file_name("../x y"), "_.._x_y");
    EXPECT_EQ(named_event::file_name(""), "_");
}
