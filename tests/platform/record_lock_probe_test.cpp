// Who holds a record lock on a file: another process's locks are reported
// with their holder, this process's own never, and a descriptor that cannot
// be asked says why.
#include "platform/record_lock_probe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/platform/child_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

using platform::probe_record_lock;
using platform::record_lock_probe;

namespace {

// The fixture makes a 64-byte file and opens it read-only for probing. It also tracks the child
// that holds a lock, so that TearDown can end that child if a test stops early.
class RecordLockProbe : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        file = tmp.file("locked");
        ASSERT_TRUE(write_text_file(file, std::string(64, 'x')));
        // Read-only is enough here because asking takes no lock, unlike the write lock in the
        // own-locks test.
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // child is above 0 only while a lock-holding child may still be running; ending it also
        // frees its lock.
        if (child > 0) platform::terminate_process(child, 10000);
        ::close(fd);
    }

    // Another process takes a lock (`kind` "r" or "w") on 10 bytes from 10.
    void other_process_locks(const char* kind) {
        // The ready file's name depends on the kind, so the second round does not see the first
        // round's file and stop waiting too early.
        const std::string ready = tmp.file(std::string("ready-") + kind);
        auto r = platform::spawn_program({child_program(), "record-lock", file, kind, "10", "10", ready}, false, true);
        ASSERT_TRUE(r.started);
        child = r.pid;
        // Probing starts only after the child has created the ready file.
        ASSERT_TRUE(kr_test::wait_until([&] { return file_exists(ready); }, 30000));
    }

    std::string file;
    int fd = -1;
    pid_t child = -1;
};

// The child holds bytes 10 to 19. An exclusive ask for 0+11 touches byte 10, so the lock is held;
// 20+10 starts just past it and 0+10 ends at 9, so both are free. A read lock blocks only an
// exclusive ask: a shared ask for 10+10 is free, an exclusive ask for 19+1 is held. A held answer
// names the child's pid, and a free one gives 0.
TEST_F(RecordLockProbe, ReportsAnotherProcesssConflictingLocksWithTheirHolder) {
    const struct {
        const char* held;  // the other process's lock
        bool exclusive;    // what is asked
        off_t start, length;
        record_lock_probe::state_t expected;
    } cases[] = {
        {"w", false, 15, 1, record_lock_probe::held},  {"w", true, 0, 11, record_lock_probe::held},
        {"w", true, 20, 10, record_lock_probe::free},  {"w", false, 0, 10, record_lock_probe::free},
        {"r", false, 10, 10, record_lock_probe::free}, {"r", true, 19, 1, record_lock_probe::held},
    };
    for (const char* kind : {"w", "r"}) {
        other_process_locks(kind);
        for (const auto& c : cases) {
            // Each case runs only in the round whose lock kind it names.
            if (std::string(c.held) != kind) continue;
            SCOPED_TRACE(testing::Message()
                         << kind << " held; asked " << c.exclusive << " " << c.start << "+" << c.length);
            const record_lock_probe p = probe_record_lock(fd, c.exclusive, c.start, c.length);
            EXPECT_EQ(c.expected, p.state);
            EXPECT_EQ(c.expected == record_lock_probe::held ? child : 0, p.holder);
        }
        ASSERT_TRUE(platform::terminate_process(child, 10000));
        child = -1;
        // Gone with its process.
        EXPECT_EQ(record_lock_probe::free, probe_record_lock(fd, true, 0, 0).state);
    }
}

// This process's own locks, through any of its descriptors, are never
// another's; asking takes no lock.
TEST_F(RecordLockProbe, ThisProcesssOwnLocksAreNeverReported) {
    // A write lock needs a descriptor open for writing, so this one is opened read-write.
    const int own = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(own, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    ASSERT_EQ(0, ::fcntl(own, F_SETLK, &lock));
    // Record locks belong to the process, so asking through either descriptor finds no conflict
    // with the lock taken through own.
    for (const int asking : {own, fd}) {
        EXPECT_EQ(record_lock_probe::free, probe_record_lock(asking, true, 0, 0).state);
        EXPECT_EQ(record_lock_probe::free, probe_record_lock(asking, false, 5, 1).state);
    }
    ::close(own);
}

TEST_F(RecordLockProbe, ADescriptorThatCannotBeAskedSaysWhy) {
    const struct {
        int fd;
        off_t start, length;
        int error;
    } cases[] = {{-1, 0, 1, EBADF}, {1 << 20, 0, 1, EBADF}, {fd, -5, 1, EINVAL}};
    for (const auto& c : cases) {
        const record_lock_probe p = probe_record_lock(c.fd, true, c.start, c.length);
        EXPECT_EQ(record_lock_probe::failed, p.state) << c.fd << " " << c.start;
        EXPECT_EQ(c.error, p.error) << c.fd << " " << c.start;
    }
}

}  // namespace
