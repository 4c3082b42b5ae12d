#pragma once
// What a deletion (utils/file_set_aside.h) leaves when its process is
// killed right after it renamed the file aside: the record in the run's
// journal (synced, as move_aside writes it) and the file under the aside
// name; nothing after the rename ran. The journal object then stands for
// the run that was killed: the test lets it go without settling anything.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "utils/deletion_journal.h"
#include "utils/path_utils.h"

namespace kr_test {

inline deletion_record crash_after_rename(deletion_journal& journal, const std::string& path,
                                          const std::string& suffix = "Ab3x9Z") {
    deletion_record r;
    r.path = path;
    r.aside_name = "." + path_file_name(path) + ".korvelandine-delete-" + suffix;
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    r.device = st.st_dev;
    r.inode = st.st_ino;
    r.size = st.st_size;
    r.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    EXPECT_EQ(journal.begin(r), 0);
    EXPECT_EQ(::rename(path.c_str(), r.aside_path().c_str()), 0);
    return r;
}

}  // namespace kr_test
