// file_presence answers as file_exists does, path by path, whatever the
// order of the folders and whatever the paths hold.
#include "utils/file_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

namespace {

class FilePresence : public kr_test::temp_folder_test {};

TEST_F(FilePresence, AnswersAsFileExists) {
    const std::string t = tmp.path();
    tmp.write_file("a/one.mp3", "1");
    tmp.write_file("a/two.mp3", "2");
    tmp.write_file("b/one.mp3", "3");
    tmp.write_file("b/sub/deep.mp3", "4");
    ASSERT_EQ(::symlink((t + "a/one.mp3").c_str(), (t + "a/link.mp3").c_str()), 0);
    ASSERT_EQ(::symlink((t + "b").c_str(), (t + "blink").c_str()), 0);
    ASSERT_EQ(::symlink((t + "gone").c_str(), (t + "a/dangling.mp3").c_str()), 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(t.c_str()), 0);
    const std::vector<std::string> paths = {
        t + "a/one.mp3",
        t + "a/two.mp3",
        t + "a/three.mp3",  // none
        t + "b/one.mp3",
        t + "a/one.mp3",  // back to a folder asked before
        t + "a/sub",      // none
        t + "b/sub",      // a folder
        t + "b/sub/",
        t + "a/one.mp3/",  // a file as a folder
        t + "a/link.mp3",
        t + "a/dangling.mp3",
        t + "blink/one.mp3",  // through a linked folder
        t + "missing/one.mp3",
        t + "missing/two.mp3",
        t + "a/one.mp3/x",  // a file as the folder
        t + "a//two.mp3",
        t + "b/sub/../one.mp3",
        t + std::string("a/one.mp3\0junk", 14),  // read up to the NUL
        t + std::string("a\0/one.mp3", 10),
        "a/one.mp3",  // relative to the working folder
        "one.mp3",
        "",
        "/",
    };
    file_presence presence;
    for (const std::string& p : paths) {
        EXPECT_EQ(presence.exists(p), file_exists(p)) << p;
    }
    EXPECT_TRUE(presence.exists(t + "b/sub/deep.mp3"));
    EXPECT_FALSE(presence.exists(t + "b/sub/"));
    // A file that comes or goes while its folder is open is seen.
    EXPECT_FALSE(presence.exists(t + "b/sub/new.mp3"));
    tmp.write_file("b/sub/new.mp3", "6");
    EXPECT_TRUE(presence.exists(t + "b/sub/new.mp3"));
    ASSERT_EQ(::unlink((t + "b/sub/deep.mp3").c_str()), 0);
    EXPECT_FALSE(presence.exists(t + "b/sub/deep.mp3"));
    ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
