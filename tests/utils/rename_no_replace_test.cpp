// The one rename that never takes another file's place, with and without
// RENAME_NOREPLACE, and on a file system that has neither it nor hard links.
#include "utils/rename_no_replace.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/file_faults.h"

class RenameNoReplace : public kr_test::temp_folder_test {};

TEST_F(RenameNoReplace, RenamesButNeverReplaces) {
    struct shape {
        const char* name;
        file_call call;  // the fault (none: renameat2 with error 0)
        int error;
        int skip;
    };
    const shape shapes[] = {
        {"RENAME_NOREPLACE", file_call::renameat2, 0, 0},
        {"without it: a link and an unlink", file_call::renameat2, EINVAL, 0},
        {"an old kernel without renameat2", file_call::renameat2, ENOSYS, 0},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string from = tmp.write_file("a.m3u", "a");
        const std::string taken = tmp.write_file("b.m3u", "b");
        std::unique_ptr<file_fault> fault;
        if (s.error != 0) fault = std::make_unique<file_fault>(s.call, s.error);
        EXPECT_EQ(rename_no_replace(from, taken), EEXIST);
        EXPECT_EQ(kr_test::temp_folder::read_file(taken), "b");
        EXPECT_EQ(kr_test::temp_folder::read_file(from), "a");
        EXPECT_EQ(rename_no_replace(from, tmp.file("c.m3u")), 0);
        EXPECT_EQ(kr_test::temp_folder::entries(tmp.path()), (std::vector<std::string>{"b.m3u", "c.m3u"}));
        ::unlink(tmp.file("b.m3u").c_str());
        ::unlink(tmp.file("c.m3u").c_str());
    }
}

// Where the file system refuses both, or the old name cannot be unlinked
// after the link, the file keeps its old name alone.
TEST_F(RenameNoReplace, AFallbackThatFailsChangesNothing) {
    const std::string from = tmp.write_file("a.m3u", "a");
    const file_fault no_noreplace(file_call::renameat2, EINVAL);
    {
        const file_fault no_links(file_call::linkat, EPERM);
        EXPECT_EQ(rename_no_replace(from, tmp.file("c.m3u")), EPERM);
    }
    {
        const file_fault stuck(file_call::unlinkat, EBUSY, 0, 1);
        EXPECT_EQ(rename_no_replace(from, tmp.file("c.m3u")), EBUSY);
        EXPECT_EQ(stuck.failed(), 1);
    }
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.path()), std::vector<std::string>{"a.m3u"});
}
