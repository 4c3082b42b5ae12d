// file_presence answers as file_exists does, path by path, whatever the
// order of the folders and whatever the paths hold, also where it reads a
// folder's names at once; a folder's stamp tells whether names came or
// went.
#include "utils/file_presence.h"

#include <errno.h>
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
    // A file that comes while its folder is open is seen (also once the
    // folder's names were read); one that goes, once its folder is opened
    // again (before the names are read: at once).
    EXPECT_FALSE(presence.exists(t + "b/sub/new.mp3"));
    tmp.write_file("b/sub/new.mp3", "6");
    EXPECT_TRUE(presence.exists(t + "b/sub/new.mp3"));
    ASSERT_EQ(::unlink((t + "b/sub/deep.mp3").c_str()), 0);
    EXPECT_FALSE(presence.exists(t + "a/one.mp3/"));
    EXPECT_FALSE(presence.exists(t + "b/sub/deep.mp3"));
    EXPECT_TRUE(presence.exists(t + "b/one.mp3"));
    ASSERT_EQ(::unlink((t + "b/one.mp3").c_str()), 0);
    EXPECT_FALSE(presence.exists(t + "b/one.mp3"));
    ASSERT_EQ(::chdir(cwd), 0);
}

// A folder asked for many names has them read at once: files, folders,
// links (to files, to folders, dangling), names that are not there, names
// of another case; a file made after the names were read is found too.
TEST_F(FilePresence, ManyNamesOfOneFolderAnswerAsFileExists) {
    const std::string t = tmp.path();
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
        tmp.write_file("m/" + std::to_string(i) + ".mp3", "x");
        paths.push_back(t + "m/" + std::to_string(i) + ".mp3");
        paths.push_back(t + "m/" + std::to_string(i) + ".MP3");
        paths.push_back(t + "m/" + std::to_string(i) + "x.mp3");
    }
    tmp.write_file("m/sub/inner.mp3", "x");
    ASSERT_EQ(::symlink((t + "m/1.mp3").c_str(), (t + "m/link.mp3").c_str()), 0);
    ASSERT_EQ(::symlink((t + "m/sub").c_str(), (t + "m/folderlink").c_str()), 0);
    ASSERT_EQ(::symlink((t + "nowhere").c_str(), (t + "m/dangling.mp3").c_str()), 0);
    for (const char* name : {"sub", "link.mp3", "folderlink", "dangling.mp3", ".", "..", "sub/inner.mp3"}) {
        paths.push_back(t + "m/" + name);
    }
    file_presence presence;
    for (const std::string& p : paths) EXPECT_EQ(presence.exists(p), file_exists(p)) << p;
    tmp.write_file("m/new.mp3", "x");
    EXPECT_TRUE(presence.exists(t + "m/new.mp3"));
}

// A folder that is not there answers for each of its paths; the stamp of
// a folder, taken when it is opened, differs from a later one once a name
// came or went, and is the same while none did (or while it stays away).
TEST_F(FilePresence, AFolderStampTellsWhetherNamesCameOrWent) {
    const std::string t = tmp.path();
    tmp.write_file("a/one.mp3", "1");
    file_presence presence;
    EXPECT_TRUE(presence.exists(t + "a/one.mp3"));
    EXPECT_EQ(presence.folder(), t + "a/");
    const folder_stamp a = presence.stamp();
    const unsigned long opened = presence.opened();
    EXPECT_EQ(a.error, 0);
    EXPECT_EQ(folder_stamp::of(t + "a/"), a);
    EXPECT_FALSE(presence.exists(t + "b/one.mp3"));
    EXPECT_FALSE(presence.exists(t + "b/two.mp3"));
    EXPECT_NE(presence.opened(), opened);
    const folder_stamp b = presence.stamp();
    EXPECT_EQ(b.error, ENOENT);
    EXPECT_EQ(folder_stamp::of(t + "b/"), b);
    tmp.write_file("b/one.mp3", "1");
    EXPECT_NE(folder_stamp::of(t + "b/"), b);
    ASSERT_EQ(::unlink((t + "a/one.mp3").c_str()), 0);
    EXPECT_NE(folder_stamp::of(t + "a/"), a);
    tmp.write_file("f", "a file");
    EXPECT_EQ(folder_stamp::of(t + "f/").error, ENOTDIR);
}

}  // namespace
