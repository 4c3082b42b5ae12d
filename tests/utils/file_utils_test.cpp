/*
 * Exercises the file helpers inside a per-test temporary folder. It covers whole-file text and
 * binary reads, and writes that report real failures. It covers replace_file, which renames a
 * finished temporary over the target and can set modes, along with its errors and the cleanup of
 * temporaries left by cut-short saves. It also covers byte-run copies between stdio streams and
 * descriptors, read-only and hidden flags, and creation times. Most results are checked by reading
 * the bytes back with temp_folder::read_file. Failures come from four sources: /dev/full refusing
 * every write, a small_disk that really fills, fail_replace_file_at forcing one replace step to
 * fail, and a forked child in a private mount namespace where a folder is read-only.
 */
#include "utils/file_utils.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

using namespace std::string_literals;

// Gives each test its own temporary folder through the inherited tmp member; the class adds
// nothing of its own.
class FileUtils : public kr_test::temp_folder_test {};

TEST_F(FileUtils, ReadTextFile) {
    // Each case pairs the bytes written with the text read_text_file must return. CRLF becomes LF
    // and a lone CR stays. A non-empty text without a final newline gets one, so "x\r\ny" reads as
    // "x\ny\n" while "" stays "".
    struct {
        std::string content;
        std::string text;
    } cases[] = {
        {"x\r\ny", "x\ny\n"}, {"x\n\ny\n", "x\n\ny\n"}, {"", ""}, {"a\rb", "a\rb\n"}, {"\r\n", "\n"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(read_text_file(tmp.write_file("t.txt", c.content)), c.text) << testing::PrintToString(c.content);
    }
    // A missing file and a folder both read as "", the same as an empty file, so the return value
    // alone cannot tell these cases apart.
    EXPECT_EQ(read_text_file(tmp.file("missing.txt")), "");
    EXPECT_EQ(read_text_file(tmp.path()), "");  // a folder
}

TEST_F(FileUtils, ReadBinaryFile) {
    // Starts non-empty so a successful read of an empty file is shown to clear the vector rather
    // than leave old bytes in it.
    std::vector<unsigned char> data{9, 9};
    ASSERT_TRUE(read_binary_file(tmp.write_file("e.bin", ""), data));
    EXPECT_TRUE(data.empty());
    // The literal is split so the hex escape does not run into "abc", and the s suffix keeps the
    // leading zero byte; six bytes in all.
    std::string bytes(
        "\x00\x01\xFF"
        "abc"s);
    ASSERT_TRUE(read_binary_file(tmp.write_file("b.bin", bytes), data));
    EXPECT_EQ(std::string(data.begin(), data.end()), bytes);
    std::vector<unsigned char> untouched{1, 2, 3};
    // Both failures must leave the caller's vector exactly as it was, which the last check
    // compares.
    EXPECT_FALSE(read_binary_file(tmp.file("missing.bin"), untouched));
    EXPECT_FALSE(read_binary_file(tmp.path(), untouched));
    EXPECT_EQ(untouched, (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(FileUtils, WriteFilesReportRealResults) {
    std::string p = tmp.file("w.txt");
    // The s suffix keeps the embedded NUL in the std::string. write_text_file stops at it, so only
    // "line\nnext" reaches the disk, newline unchanged.
    ASSERT_TRUE(write_text_file(p, "line\nnext\0hidden"s));
    EXPECT_EQ(kr_test::temp_folder::read_file(p), "line\nnext");  // up to the NUL, "\n" kept
    // The first write was 9 bytes and this one is 5, so without truncation the file would read
    // "shortnext".
    ASSERT_TRUE(write_text_file(p, "short"));
    EXPECT_EQ(kr_test::temp_folder::read_file(p), "short");  // truncated first
    const unsigned char bin[] = {0, 1, 2, 0, 4};
    ASSERT_TRUE(write_binary_file(tmp.file("w.bin"), bin, sizeof(bin)));
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("w.bin")), std::string("\0\1\2\0\4", 5));
    // A null buffer with length zero is accepted and still creates an empty file.
    ASSERT_TRUE(write_binary_file(tmp.file("empty.bin"), nullptr, 0));
    EXPECT_TRUE(file_exists(tmp.file("empty.bin")));
    EXPECT_FALSE(write_text_file(tmp.file("no/such/folder.txt"), "x"));
    // A full disk: the write fails and says so.
    EXPECT_FALSE(write_text_file("/dev/full", "x"));
    EXPECT_FALSE(write_binary_file("/dev/full", bin, sizeof(bin)));
}

TEST_F(FileUtils, ReplaceFileKeepsTheOldOneUntilTheNewOneIsComplete) {
    // Mode 0640 is set first so the check after the replacement shows the new file took over the
    // old file's permission bits.
    std::string p = tmp.write_file("cfg/korvelandine.xml", "old");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(::stat(p.c_str(), &before), 0);
    ASSERT_TRUE(replace_file(p, "new contents"));
    EXPECT_EQ(kr_test::temp_folder::read_file(p), "new contents");
    struct stat after;
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);  // renamed over, never truncated in place
    // A path that does not exist yet is simply created; a missing parent folder makes the call
    // fail.
    ASSERT_TRUE(replace_file(tmp.file("fresh.xml"), "x"));
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("fresh.xml")), "x");
    EXPECT_FALSE(replace_file(tmp.file("no/such/folder.xml"), "x"));
    // Through a link: the link stays, its target gets the text.
    std::string real = tmp.write_file("real.xml", "a");
    // If replace_file renamed over the link itself, the link would become a regular file and
    // resolve_shortcut would return "". The link must instead stay and point at real, which holds
    // the new text.
    ASSERT_EQ(::symlink(real.c_str(), tmp.file("link.xml").c_str()), 0);
    ASSERT_TRUE(replace_file(tmp.file("link.xml"), "b"));
    EXPECT_EQ(resolve_shortcut(tmp.file("link.xml")), real);
    EXPECT_EQ(kr_test::temp_folder::read_file(real), "b");
}

TEST_F(FileUtils, ReplaceFileWithAModeSetsExactlyThoseBits) {
    std::string fresh = tmp.file("secret.xml");
    // With an explicit mode, both a new file and one that was 0644 end up exactly 0600. Masking
    // with 07777 also catches any setuid, setgid or sticky bit.
    ASSERT_TRUE(replace_file(fresh, "a", 0600));
    std::string old = tmp.write_file("old.xml", "b");
    ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
    ASSERT_TRUE(replace_file(old, "c", 0600));
    for (const std::string& p : {fresh, old}) {
        struct stat st;
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
    }
    EXPECT_EQ(kr_test::temp_folder::read_file(old), "c");
}

TEST_F(FileUtils, ReplaceFileLeavesNoTemporaryFiles) {
    std::string p = tmp.write_file("d/status.xml", "1");
    // Five replacements in a row, each of which must remove its own temporary; the last leaves
    // "4".
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(replace_file(p, std::to_string(i)));
    EXPECT_FALSE(replace_file(tmp.file("d"), "x"));  // a folder is never replaced
    std::vector<std::string> names;
    // Listing the folder after the refused call as well means a temporary left by either path
    // shows up as a second name.
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("d"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"status.xml"});
    EXPECT_EQ(kr_test::temp_folder::read_file(p), "4");

    // Names up to the file systems' limit of 255 bytes, whose temporary
    // file would pass it with the mark.
    std::string e_acute_name;
    // 125 two-byte sequences make 250 bytes; with "b.m3u" the name is 255 bytes. That is the same
    // length as 251 'a' plus ".m3u" and as 255 'x'. So the limit is reached with an extension,
    // with multi-byte sequences, and with no dot at all.
    for (int i = 0; i < 125; ++i) e_acute_name += "\xC3\xA9";
    ASSERT_TRUE(create_folder(tmp.file("long")));
    for (const std::string& name : {std::string(251, 'a') + ".m3u", e_acute_name + "b.m3u", std::string(255, 'x')}) {
        SCOPED_TRACE(name.size());
        const std::string folder = tmp.file("long/");
        // Each name is written twice, so both creating and replacing an existing file are done at
        // the limit.
        ASSERT_TRUE(replace_file(folder + name, "first"));
        ASSERT_TRUE(replace_file(folder + name, "second"));
        EXPECT_EQ(kr_test::temp_folder::read_file(folder + name), "second");
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(folder)) entries.push_back(e.path().filename());
        // The file is unlinked at the end of each round, so the folder should hold exactly this
        // one name; any leftover temporary would be a second entry.
        EXPECT_EQ(entries, std::vector<std::string>{name});
        ::unlink((folder + name).c_str());
    }
}

// A replacement the disk refuses at any of its steps leaves the old file
// whole and nothing beside it, and says why (errno): the steps a small
// full disk refuses for real (no room for a file, no room for its bytes),
// and the ones only a failing disk refuses (its flush, the rename), made to
// fail.
TEST_F(FileUtils, AReplacementRefusedAtAnyStepLeavesTheOldFileAndSaysWhy) {
    // Each row names the step to fail and the errno the caller must see. With replace_step::none
    // the small disk refuses for real instead: with no_room_for_a_file it runs out of files,
    // otherwise out of space.
    const struct {
        const char* what;
        replace_step step;  // none: the small disk refuses it itself
        int error;
        bool no_room_for_a_file;
    } rows[] = {
        {"no room for the bytes", replace_step::none, ENOSPC, false},
        {"no room for a file", replace_step::none, ENOSPC, true},
        {"temporary file", replace_step::temp_file, EDQUOT, false},
        {"write", replace_step::write, ENOSPC, false},
        {"flush", replace_step::sync, EIO, false},
        {"rename", replace_step::rename, EROFS, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Its root, d/, the file, and fill()'s file: the last file it takes.
        kr_test::small_disk disk(1024 * 1024, r.no_room_for_a_file ? 4 : 0);
        ASSERT_EQ(disk.failure(), "");
        const std::string folder = disk.root() + "d/";
        ASSERT_TRUE(create_folder(folder));
        const std::string path = folder + "korvelandine.xml";
        // The first version is saved before anything fails, so every row starts from a whole old
        // file to compare against.
        ASSERT_TRUE(replace_file(path, "old", 0600));
        if (r.step == replace_step::none) {
            // fill() takes the remaining space, or the last free file, so the 64 KiB replacement
            // below is refused by the file system itself.
            ASSERT_TRUE(disk.fill());
        } else {
            fail_replace_file_at(r.step, r.error);
        }
        // Cleared first so the check sees the errno replace_file left, not one from the setup
        // steps.
        errno = 0;
        EXPECT_FALSE(replace_file(path, std::string(64 * 1024, 'n'), 0600));
        EXPECT_EQ(errno, r.error);
        // Turns the forced failure off before anything else runs, so the reads and the retry
        // below, and the next row, are not failed as well.
        fail_replace_file_at(replace_step::none, 0);
        EXPECT_EQ(kr_test::temp_folder::read_file(path), "old");
        // Only the original name may remain; a temporary left after the refusal would be a second
        // entry.
        EXPECT_EQ(kr_test::temp_folder::entries(folder), std::vector<std::string>{"korvelandine.xml"});
        // Once the disk takes it again, the same replacement is done.
        disk.make_room();
        EXPECT_TRUE(replace_file(path, "new", 0600));
        EXPECT_EQ(kr_test::temp_folder::read_file(path), "new");
    }
}

// What a save cut short by a crash leaves: the temporary file of
// replace_file, ".<name>.korvelandine-save-<six characters of mkstemp>".
// Only those go, of the files the caller names; nothing that merely looks
// alike (a person's ".old123", the unmarked names of earlier versions).
TEST_F(FileUtils, LeftoversOfCutShortSavesAreRemovedAndNothingElse) {
    // Each entry goes through is_replacement_temp_name, with file_name the name it must extract,
    // or nullptr where it must return false. The accepted form is a dot, a non-empty file name,
    // ".korvelandine-save-" and exactly six letters or digits. The rejected rows break one of
    // these: no mark, five or seven characters, a dash among the six, no dash before them, no
    // leading dot, or an empty file name.
    const struct {
        const char* entry;
        const char* file_name;  // nullptr: not a temporary name
    } names[] = {
        {".korvelandine.xml.korvelandine-save-Ab3x9Z", "korvelandine.xml"},
        {".korvelandine.xml.korvelandine-save-000000", "korvelandine.xml"},
        {".Road trip.m3u.korvelandine-save-zzzzzz", "Road trip.m3u"},
        {"..m3u.korvelandine-save-abcdef", ".m3u"},
        {".x.korvelandine-save-abcdef", "x"},
        // A person's names, and the unmarked form of earlier versions.
        {".korvelandine.xml.Ab3x9Z", nullptr},
        {".korvelandine.xml.abc123", nullptr},
        {".korvelandine.xml.backup", nullptr},
        {".old123", nullptr},
        {".korvelandine.xml.bak", nullptr},
        {".korvelandine.xml.korvelandine-save-Ab3x9", nullptr},
        {".korvelandine.xml.korvelandine-save-Ab3x9Z1", nullptr},
        {".korvelandine.xml.korvelandine-save-Ab-x9Z", nullptr},
        {".korvelandine.xml.korvelandine-saveAb3x9Z", nullptr},
        {"korvelandine.xml.korvelandine-save-Ab3x9Z", nullptr},
        {"..korvelandine-save-Ab3x9Z", nullptr},
        {".korvelandine-save-Ab3x9Z", nullptr},
        {"", nullptr},
    };
    for (const auto& n : names) {
        // Preset so a rejected name is shown to leave the out-parameter alone and an accepted one
        // to overwrite it.
        std::string file_name = "untouched";
        EXPECT_EQ(is_replacement_temp_name(n.entry, file_name), n.file_name != nullptr) << n.entry;
        EXPECT_EQ(file_name, n.file_name ? n.file_name : "untouched") << n.entry;
    }

    const std::vector<std::string> ours = {".korvelandine.xml.korvelandine-save-Ab3x9Z",
                                           ".korvelandine.xml.korvelandine-save-q1W2e3"};
    // Files that must survive include look-alikes without the mark. Also kept is a marked
    // temporary of profiles.xml, which the predicate below refuses. The last is a file inside a
    // folder whose name matches; it sits one level down, not in data/ itself.
    const std::vector<std::string> kept = {"korvelandine.xml",
                                           ".korvelandine.xml.bak",
                                           ".korvelandine.xml.backup",
                                           ".korvelandine.xml.abc123",
                                           ".old123",
                                           ".korvelandine.xml.12345",
                                           ".profiles.xml.korvelandine-save-Ab3x9Z",
                                           "notes.txt",
                                           ".korvelandine.xml.korvelandine-save-Ab3x9Z.d/inside"};
    for (const std::string& name : ours) tmp.write_file("data/" + name, "half");
    for (const std::string& name : kept) tmp.write_file("data/" + name, "mine");
    // A folder and a link of the pattern are no temporary file of ours.
    ASSERT_EQ(::mkdir(tmp.file("data/.korvelandine.xml.korvelandine-save-Folder").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("notes.txt", tmp.file("data/.korvelandine.xml.korvelandine-save-LinkAA").c_str()), 0);
    // Only temporaries whose extracted file name this predicate accepts are removed; the caller
    // decides which originals count.
    const auto config_only = [](const std::string& file) { return file == "korvelandine.xml"; };
    const leftover_removal r = remove_replacement_leftovers(tmp.file("data/"), config_only);
    // Exactly the two regular files in ours are removed. The matching folder and symlink count
    // neither as removed nor as failed.
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.failed, 0);
    EXPECT_TRUE(r.folder_read);
    for (const std::string& name : ours) EXPECT_FALSE(file_exists(tmp.file("data/" + name))) << name;
    for (const std::string& name : kept) {
        EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("data/" + name)), "mine") << name;
    }
    EXPECT_TRUE(folder_exists(tmp.file("data/.korvelandine.xml.korvelandine-save-Folder")));
    struct stat st;
    // lstat rather than stat, so what is checked is that the link itself still exists, whatever
    // its target.
    EXPECT_EQ(::lstat(tmp.file("data/.korvelandine.xml.korvelandine-save-LinkAA").c_str(), &st), 0);

    // No folder: nothing to remove. Not a folder: it could not be read.
    const leftover_removal none = remove_replacement_leftovers(tmp.file("missing/"), config_only);
    EXPECT_TRUE(none.folder_read);
    EXPECT_EQ(none.removed + none.failed, 0);
    const leftover_removal file = remove_replacement_leftovers(tmp.file("data/notes.txt"), config_only);
    EXPECT_FALSE(file.folder_read);
    EXPECT_EQ(file.error, ENOTDIR);
}

// A leftover that cannot be removed (a read-only file system) is counted,
// with the reason, and the rest goes on.
TEST_F(FileUtils, LeftoversThatCannotBeRemovedAreCounted) {
    const std::string folder = tmp.file("ro/");
    tmp.write_file("ro/.status.xml.korvelandine-save-Ab3x9Z", "half");
    tmp.write_file("ro/.status.xml.korvelandine-save-Zz9Zz9", "half");
    // A private mount namespace of a child process, where the folder is
    // mounted read-only over itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 77 marks any refused setup step, such as lacking the privilege to unshare, so
        // the parent skips instead of failing.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
        // The child reports through its exit status only: 0 when neither leftover was removed,
        // both failed with EROFS, and the folder itself was read.
        const leftover_removal r =
            remove_replacement_leftovers(folder, [](const std::string& f) { return f == "status.xml"; });
        ::_exit(r.removed == 0 && r.failed == 2 && r.error == EROFS && r.folder_read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // In the parent's namespace the folder was never read-only, so the leftover still being here
    // shows the child's removal really failed.
    EXPECT_TRUE(file_exists(folder + ".status.xml.korvelandine-save-Ab3x9Z"));
}

TEST_F(FileUtils, CopyFile) {
    std::string a = tmp.write_file("a.txt", "first");
    std::string b = tmp.write_file("b.txt", "something longer");
    // The target starts longer than the source, so reading back exactly "first" shows copy_file
    // truncates it rather than writing over its start.
    ASSERT_TRUE(copy_file(a, b));
    EXPECT_EQ(kr_test::temp_folder::read_file(b), "first");  // overwritten
    EXPECT_FALSE(copy_file(tmp.file("missing"), b));
    // A missing parent folder and a folder as the target both make the copy fail.
    EXPECT_FALSE(copy_file(a, tmp.file("no/such/folder/a.txt")));
    EXPECT_FALSE(copy_file(a, tmp.path()));  // the target is a folder
}

TEST_F(FileUtils, CopyByteRuns) {
    std::string src = tmp.write_file("src.bin", std::string(10000, 'q') + "tail");
    FILE* in = std::fopen(src.c_str(), "rb");
    FILE* out = std::fopen(tmp.file("dst.bin").c_str(), "wb");
    ASSERT_TRUE(in && out);
    // Seeking to 9998 leaves 6 bytes, "qq" then "tail". The 4-byte copy takes "qqta". The 100-byte
    // request fails after the remaining "il", which still reach the output, giving "qqtail".
    ASSERT_EQ(std::fseek(in, 9998, SEEK_SET), 0);
    EXPECT_TRUE(copy_stream_bytes(in, out, 4));
    EXPECT_FALSE(copy_stream_bytes(in, out, 100));  // only 2 bytes are left
    std::fclose(out);
    std::fclose(in);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("dst.bin")), "qqtail");

    int fin = ::open(src.c_str(), O_RDONLY);
    int fout = ::open(tmp.file("dst2.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // 10004 is the whole source (10000 + 4); the next 1-byte copy must fail at end of file.
    EXPECT_TRUE(copy_cfile_to_cfile(fin, fout, 10004));
    EXPECT_FALSE(copy_cfile_to_cfile(fin, fout, 1));
    ::close(fout);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("dst2.bin")), kr_test::temp_folder::read_file(src));

    ::lseek(fin, 0, SEEK_SET);
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(full);
    // Unbuffered, so the write reaches /dev/full inside copy_cfile_to_stream and fails there
    // rather than at fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(copy_cfile_to_stream(fin, full, 100));  // short write
    std::fclose(full);
    // The opposite direction: a stream source and a descriptor sink that refuses the bytes.
    int dev_full = ::open("/dev/full", O_WRONLY);
    FILE* in2 = std::fopen(src.c_str(), "rb");
    EXPECT_FALSE(copy_stream_to_cfile(in2, dev_full, 100));
    std::fclose(in2);
    ::close(dev_full);
    ::close(fin);
}

TEST_F(FileUtils, ReadOnlyAndHidden) {
    std::string f = tmp.write_file("r.txt", "x");
    // It starts at 0664; after set_read_only it is 0444 and after clear_read_only 0644. So
    // clearing adds back only the owner's write bit, not the earlier group bit.
    ASSERT_EQ(::chmod(f.c_str(), 0664), 0);
    EXPECT_FALSE(is_read_only(f));
    set_read_only(string_list{f, tmp.file("missing")});
    EXPECT_TRUE(is_read_only(f));
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    clear_read_only(f);
    EXPECT_FALSE(is_read_only(f));
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(is_read_only(tmp.file("missing")));
    // Both calls return -1 for a missing path and a positive value for an existing file.
    EXPECT_EQ(set_hidden(tmp.file("missing")), -1);
    EXPECT_EQ(clear_hidden(tmp.file("missing")), -1);
    EXPECT_GT(set_hidden(f), 0);
}

TEST_F(FileUtils, CreationTime) {
    calendar_time t;
    // Preset to 77 so a failed call is shown to leave the output untouched.
    t.year = 77;
    EXPECT_FALSE(file_creation_time(tmp.file("missing"), t));
    EXPECT_EQ(t.year, 77);  // untouched
    std::string f = tmp.write_file("c.txt", "x");
    // Skipped where the call fails even on a fresh file, because no creation time is recorded.
    if (!file_creation_time(f, t)) GTEST_SKIP() << "this file system records no creation time";
    time_t now = std::time(nullptr);
    struct tm lt;
    ::localtime_r(&now, &lt);
    // The file was just made, so its year is the current local year; tm_year counts from 1900,
    // hence the addition.
    EXPECT_EQ(t.year, lt.tm_year + 1900);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    calendar_time folder;
    EXPECT_TRUE(file_creation_time(tmp.path(), folder));
}
