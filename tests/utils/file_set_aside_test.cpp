// A file deleted in two steps around a commit: set aside under a hidden
// name of its folder, then removed or put back, never lost on the way and
// never put in the place of another file.
#include "utils/file_set_aside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

class FileSetAside : public kr_test::temp_folder_test {};

TEST_F(FileSetAside, RemovedOrPutBack) {
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        const std::string path = tmp.write_file("music/sos.mp3", "tune");
        file_set_aside file(path);
        ASSERT_EQ(file.move_aside(), 0);
        const std::string aside = file.aside_path();
        EXPECT_FALSE(file_exists(path));
        EXPECT_EQ(kr_test::temp_folder::read_file(aside), "tune");
        EXPECT_EQ(path_folder(aside), tmp.file("music/"));
        std::string name;
        ASSERT_TRUE(file_set_aside::is_aside_name(path_file_name(aside), name)) << aside;
        EXPECT_EQ(name, "sos.mp3");
        EXPECT_TRUE(file_set_aside::in_flight(aside));
        EXPECT_TRUE(file_set_aside::being_deleted(path));

        EXPECT_EQ(committed ? file.remove() : file.put_back(), 0);
        EXPECT_FALSE(file_set_aside::in_flight(aside));
        EXPECT_FALSE(file_set_aside::being_deleted(path));
        EXPECT_EQ(file.aside_path(), "");
        EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("music")),
                  committed ? std::vector<std::string>{} : std::vector<std::string>{"sos.mp3"});
    }

    // An object that ends with its file aside, neither step taken, puts it back.
    const std::string path = tmp.file("music/sos.mp3");
    {
        file_set_aside file(path);
        ASSERT_EQ(file.move_aside(), 0);
    }
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "tune");
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("music")), std::vector<std::string>{"sos.mp3"});
}

TEST_F(FileSetAside, NothingMovedThatIsNotAFile) {
    file_set_aside missing(tmp.file("none.mp3"));
    EXPECT_EQ(missing.move_aside(), ENOENT);
    EXPECT_EQ(missing.aside_path(), "");

    tmp.write_file("folder.mp3/inside", "x");
    file_set_aside folder(tmp.file("folder.mp3"));
    EXPECT_EQ(folder.move_aside(), EISDIR);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("folder.mp3/inside")), "x");
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.path()), (std::vector<std::string>{"folder.mp3"}));
}

// Its name taken meanwhile, a file is not put back over the newcomer; it
// stays aside, no longer in flight, for the crawler to settle.
TEST_F(FileSetAside, PutBackNeverReplaces) {
    const std::string path = tmp.write_file("a.mkv", "old");
    file_set_aside file(path);
    ASSERT_EQ(file.move_aside(), 0);
    tmp.write_file("a.mkv", "new");
    EXPECT_EQ(file.put_back(), EEXIST);
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "new");
    EXPECT_EQ(kr_test::temp_folder::read_file(file.aside_path()), "old");
    EXPECT_FALSE(file_set_aside::in_flight(file.aside_path()));
    // A leftover is settled by its paths alone.
    EXPECT_EQ(file_set_aside::remove(file.aside_path()), 0);
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.path()), (std::vector<std::string>{"a.mkv"}));
}

TEST_F(FileSetAside, NamesOfAnyLength) {
    // The longest name a file may have still gets an aside name of its
    // folder, cut before the extension.
    const std::string long_name = std::string(251, 'x') + ".mp3";
    const std::string path = tmp.write_file(long_name, "tune");
    file_set_aside file(path);
    ASSERT_EQ(file.move_aside(), 0);
    const std::string entry = path_file_name(file.aside_path());
    EXPECT_LE(entry.size(), 255u);
    std::string name;
    ASSERT_TRUE(file_set_aside::is_aside_name(entry, name));
    EXPECT_EQ(name.substr(name.size() - 4), ".mp3");
    EXPECT_EQ(file.put_back(), 0);
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "tune");

    const struct {
        const char* entry;
        const char* file_name;  // null: not an aside name
    } names[] = {
        {".sos.mp3.korvelandine-delete-Ab3x9Z", "sos.mp3"},
        {"sos.mp3.korvelandine-delete-Ab3x9Z", nullptr},
        {".sos.mp3.korvelandine-save-Ab3x9Z", nullptr},
        {".sos.mp3.korvelandine-delete-Ab3x9", nullptr},
        {".sos.mp3.korvelandine-delete-Ab-x9Z", nullptr},
        {".korvelandine-delete-Ab3x9Z", nullptr},
        {".sos.mp3", nullptr},
    };
    for (const auto& n : names) {
        std::string found = "untouched";
        EXPECT_EQ(file_set_aside::is_aside_name(n.entry, found), n.file_name != nullptr) << n.entry;
        EXPECT_EQ(found, n.file_name ? n.file_name : "untouched") << n.entry;
    }
}
