// A request body kept in a temporary file: the file is nobody else's (no
// name left in its folder), every byte it holds is counted in its disk
// budget until it goes, and each way it can fail says so.
#include <dirent.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/body_budget.h"
#include "http/spilled_body.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

namespace {

int entries(const std::string& folder) {
    int count = 0;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++count;
        }
        ::closedir(d);
    }
    return count;
}

}  // namespace

class SpilledBody : public kr_test::temp_folder_test {};

TEST_F(SpilledBody, KeepsTheBytesUnderItsDiskBudget) {
    auto disk = std::make_shared<body_budget>(1000, 600);
    std::string bytes(500, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    {
        auto file = spilled_body::open(tmp.path(), disk, 7);
        ASSERT_TRUE(file);
        EXPECT_EQ(entries(tmp.path()), 0) << "unlinked at once";
        ASSERT_TRUE(file->append(bytes.data(), 300));
        ASSERT_TRUE(file->append(bytes.data() + 300, 200));
        EXPECT_EQ(disk->in_use_by(7), 500);
        // Beyond the address's share: refused, nothing written or counted.
        EXPECT_FALSE(file->append(bytes.data(), 200));
        EXPECT_TRUE(file->out_of_room());
        EXPECT_EQ(file->size(), 500u);
        EXPECT_EQ(disk->in_use(), 500);
        std::string out = "head";
        ASSERT_TRUE(file->read_all(out));
        EXPECT_EQ(out, "head" + bytes);
    }
    EXPECT_EQ(disk->in_use(), 0);
}

TEST_F(SpilledBody, FailuresAreTold) {
    auto disk = std::make_shared<body_budget>(1 << 20);
    EXPECT_FALSE(spilled_body::open(tmp.file("missing/"), disk, 7));

    // A write the system refuses (the file size limit): false, and not for
    // want of budget.
    auto file = spilled_body::open(tmp.path(), disk, 7);
    ASSERT_TRUE(file);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string bytes(2000, 'x');
    const bool written = file->append(bytes.data(), bytes.size());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_FALSE(file->out_of_room());
}

// The whole length is reserved at once: a body admitted is never short of
// room later, and one the budget cannot hold is refused before a byte.
TEST_F(SpilledBody, ReservesItsLengthAtOnce) {
    auto disk = std::make_shared<body_budget>(1000, 600);
    auto file = spilled_body::open(tmp.path(), disk, 7);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->reserve(500));
    EXPECT_EQ(disk->in_use_by(7), 500);
    const std::string bytes(500, 'r');
    ASSERT_TRUE(file->append(bytes.data(), 300));
    ASSERT_TRUE(file->append(bytes.data(), 200));
    EXPECT_EQ(disk->in_use_by(7), 500) << "written within what was reserved";
    auto other = spilled_body::open(tmp.path(), disk, 7);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->reserve(200)) << "beyond the address's share";
    EXPECT_TRUE(other->out_of_room());
    EXPECT_EQ(disk->in_use(), 500);
}

// The private temporary folder removed by a cleaner of old files is made
// again for the next body.
TEST_F(SpilledBody, MakesItsFolderAgain) {
    auto disk = std::make_shared<body_budget>(1 << 20);
    const std::string folder = temp_folder();
    ASSERT_TRUE(delete_folder_tree(folder));
    auto file = spilled_body::open("", disk, 7);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append("abc", 3));
    std::string out;
    ASSERT_TRUE(file->read_all(out));
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(entries(folder), 0) << "unlinked at once";
}
