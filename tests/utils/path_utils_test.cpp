/*
 * Tests the path helpers in three groups. The first is pure string work on paths: splitting into
 * folder, name, stem and extension, joining, separators and extensions. The second is file-system
 * actions in a per-test temporary folder: existence, folder creation under races, tree deletion
 * that follows no links and crosses no mounts, unique names, and shortcuts as symlinks. The third
 * is the process-wide temporary folder, which is shared process state, so those tests fork
 * children. For own_temp_folder, a namespace-scope initializer runs a case and exits when this
 * program is re-executed with certain environment variables.
 */
#include "utils/path_utils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"

TEST(PathUtils, TakingPathsApart) {
    // Each row gives the four pieces of a path. The folder keeps its trailing slash, and the
    // extension keeps its dot and starts at the last dot of the file name only. So
    // "archive.tar.gz" has stem "archive.tar", "/a.b/c" has no extension, and a name starting with
    // its only dot is all extension.
    struct {
        const char* path;
        const char* folder;
        const char* file;
        const char* stem;
        const char* ext;
    } cases[] = {
        {"/music/a.mp3", "/music/", "a.mp3", "a", ".mp3"},
        {"a.mp3", "", "a.mp3", "a", ".mp3"},
        {"/music/", "/music/", "", "", ""},
        {"archive.tar.gz", "", "archive.tar.gz", "archive.tar", ".gz"},
        {"/x/.mediaignore", "/x/", ".mediaignore", "", ".mediaignore"},
        {"/a.b/c", "/a.b/", "c", "c", ""},
        {"/x/a\\b.JPG", "/x/", "a\\b.JPG", "a\\b", ".JPG"},  // a backslash is a name character
    };
    for (auto& c : cases) {
        EXPECT_EQ(path_folder(c.path), c.folder) << c.path;
        EXPECT_EQ(path_file_name(c.path), c.file) << c.path;
        EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
        EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(path_extension_lower("/x/a.JPG"), ".jpg");
    // Preset to "x" so the empty path is shown to change no output.
    std::string drive = "x", folder = "x", name = "x", ext = "x";
    split_path("", drive, folder, name, ext);
    EXPECT_EQ(folder, "x");  // untouched
    split_path("/m/song.flac", drive, folder, name, ext);
    EXPECT_EQ(drive, "");
    EXPECT_EQ(folder, "/m/");
    EXPECT_EQ(name, "song");
    EXPECT_EQ(ext, ".flac");
}

TEST(PathUtils, PuttingPathsTogether) {
    EXPECT_EQ(path_combine("/a", "b.mp3"), "/a/b.mp3");
    EXPECT_EQ(path_combine("/a/", "b.mp3"), "/a/b.mp3");
    EXPECT_EQ(path_parent_folder("/a/b/"), "/a/");
    EXPECT_EQ(path_parent_folder("/a/b"), "/a/");
    // The root has no parent and comes back as it is.
    EXPECT_EQ(path_parent_folder("/"), "/");
    EXPECT_EQ(change_extension("/a/b.jpg", "png"), "/a/b.png");
    EXPECT_EQ(change_extension("/a/b.jpg", ".png"), "/a/b.png");
    EXPECT_EQ(change_extension("/a/b", "png"), "/a/b.png");
    // An empty path becomes the root, and below, "/" keeps its only separator.
    EXPECT_EQ(with_trailing_separator(""), "/");
    EXPECT_EQ(with_trailing_separator("/a"), "/a/");
    EXPECT_EQ(with_trailing_separator("/a/"), "/a/");
    EXPECT_EQ(without_trailing_separator("/"), "/");
    EXPECT_EQ(without_trailing_separator("/a/"), "/a");
    EXPECT_EQ(without_trailing_separator("ab/"), "ab");
    EXPECT_TRUE(same_path("/Music/", "/Music"));
    EXPECT_FALSE(same_path("/Music", "/music"));  // Linux names are case-sensitive
    EXPECT_TRUE(is_absolute_path("/x"));
    EXPECT_FALSE(is_absolute_path("x/y"));
    EXPECT_FALSE(is_absolute_path(""));
    // "." and ".." are resolved and the trailing separator kept; a relative path is taken from the
    // current folder.
    EXPECT_EQ(full_path("/a/./b/../c/"), "/a/c/");
    EXPECT_EQ(full_path("x"), with_trailing_separator(current_folder()) + "x");
    EXPECT_EQ(short_path("/a b/c"), "/a b/c");
}

TEST(PathUtils, ProgramLocation) {
    EXPECT_TRUE(file_exists(module_path()));
    // module_folder has no trailing separator, so the file name is joined with an explicit "/".
    EXPECT_EQ(module_folder() + "/" + path_file_name(module_path()), module_path());
}

class PathFiles : public kr_test::temp_folder_test {};

TEST_F(PathFiles, ExistenceTests) {
    std::string f = tmp.write_file("a.txt", "x");
    EXPECT_TRUE(file_exists(f));
    EXPECT_FALSE(folder_exists(f));
    EXPECT_TRUE(folder_exists(tmp.path()));
    EXPECT_FALSE(file_exists(tmp.path()));
    EXPECT_TRUE(path_exists(f));
    EXPECT_TRUE(path_exists(tmp.path()));
    EXPECT_FALSE(path_exists(tmp.file("missing")));
    EXPECT_FALSE(file_exists(""));
}

TEST_F(PathFiles, CreateFolder) {
    EXPECT_TRUE(create_folder(tmp.file("a/b/c/")));
    EXPECT_TRUE(folder_exists(tmp.file("a/b/c")));
    EXPECT_TRUE(create_folder(tmp.file("a/b")));  // existing: true
    std::string file = tmp.write_file("f", "x");
    errno = 0;
    EXPECT_FALSE(create_folder(file + "/sub/"));  // parent is a file
    // EEXIST because the component that should be a folder already exists as a file.
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(create_folder(file));
}

TEST_F(PathFiles, CreateFolderIsTrueForEveryoneWhoRacesForIt) {
    // Eight threads create the same six-level path at once; a thread that finds a level already
    // made by another must still report true.
    std::string deep = tmp.file("r/s/t/u/v/w/");
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    // A vector of int rather than bool, so each thread writes its own element instead of a shared
    // packed word.
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ok[i] = create_folder(deep); });
    for (auto& t : threads) t.join();
    for (int r : ok) EXPECT_TRUE(r);
}

TEST_F(PathFiles, DeleteFolderTreeNeverFollowsLinks) {
    // Something outside the tree that links inside it point at.
    std::string outside_file = tmp.write_file("keep/precious.txt", "data");
    std::string tree = tmp.file("tree/");
    tmp.write_file("tree/a/b/c.txt", "x");
    tmp.write_file("tree/top.txt", "y");
    // Three links: to a folder outside, to a file outside, and to nothing. Each must go as a link
    // without its target being entered or removed.
    ASSERT_EQ(::symlink(tmp.file("keep").c_str(), tmp.file("tree/a/link_to_folder").c_str()), 0);
    ASSERT_EQ(::symlink(outside_file.c_str(), tmp.file("tree/link_to_file").c_str()), 0);
    ASSERT_EQ(::symlink("/nonexistent", tmp.file("tree/dangling").c_str()), 0);

    EXPECT_TRUE(delete_folder_tree(tree));
    EXPECT_FALSE(path_exists(tree));
    EXPECT_TRUE(file_exists(outside_file));
    EXPECT_EQ(kr_test::temp_folder::read_file(outside_file), "data");

    // The folder itself given as a link: the link goes, the target stays.
    ASSERT_EQ(::symlink(tmp.file("keep").c_str(), tmp.file("folder_link").c_str()), 0);
    EXPECT_TRUE(delete_folder_tree(tmp.file("folder_link/")));
    EXPECT_TRUE(file_exists(outside_file));
    // A missing folder and a regular file both make the call fail, and the file is left in place.
    EXPECT_FALSE(delete_folder_tree(tmp.file("missing/")));
    EXPECT_FALSE(delete_folder_tree(outside_file));  // not a folder
    EXPECT_TRUE(file_exists(outside_file));
}

TEST_F(PathFiles, UniquePath) {
    std::string a = tmp.write_file("x/a.jpg", "1");
    EXPECT_EQ(unique_path(tmp.file("x/b.jpg")), tmp.file("x/b.jpg"));
    // A taken name gets "_tmp" before the extension, repeated until free: a.jpg, then a_tmp.jpg,
    // then a_tmp_tmp.jpg.
    EXPECT_EQ(unique_path(a), tmp.file("x/a_tmp.jpg"));
    tmp.write_file("x/a_tmp.jpg", "2");
    EXPECT_EQ(unique_path(a), tmp.file("x/a_tmp_tmp.jpg"));
    EXPECT_FALSE(path_exists(tmp.file("x/a_tmp_tmp.jpg")));  // nothing is created
}

TEST(PathTemp, TemporaryFilesAreExclusiveAndPrivate) {
    std::string folder = temp_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    struct stat st;
    // lstat on the name without its separator, so a link in the folder's place would show as a
    // link rather than a directory.
    ASSERT_EQ(::lstat(without_trailing_separator(folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string t = temp_file_name();
        // The extension is accepted with or without its dot, as ".zip" and "jpg" show.
        std::string z = make_temp_file(".zip");
        std::string j = make_temp_file("jpg");
        for (const std::string& p : {t, z, j}) {
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(path_folder(p), folder);
            ASSERT_EQ(::lstat(p.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            // Every name must be new across all 60 made in the loop, including after t is
            // unlinked.
            EXPECT_TRUE(seen.insert(p).second) << "returned twice: " << p;
        }
        EXPECT_EQ(path_extension(t), ".tmp");
        EXPECT_EQ(path_extension(z), ".zip");
        EXPECT_EQ(path_extension(j), ".jpg");
        ::unlink(t.c_str());  // a freed name must not come back while the others live
    }
    std::string d = make_temp_folder();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '/');
    ASSERT_EQ(::lstat(without_trailing_separator(d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PathTemp, PrivateFolderRemovedByACleanerIsMadeAgain) {
    std::string folder = temp_folder();
    // Removing the folder the way a system cleaner would; the next make_temp_file must recreate it
    // at the same path with mode 0700.
    ASSERT_TRUE(delete_folder_tree(folder));
    std::string f = make_temp_file(".jpg");
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(path_folder(f), folder);
    struct stat st;
    ASSERT_EQ(::lstat(without_trailing_separator(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(delete_folder_tree(folder));
    EXPECT_FALSE(make_temp_folder().empty());
}

TEST(PathTemp, ForkedChildExitingLeavesTheParentsTemporaryFolder) {
    std::string folder = temp_folder();
    std::string f = temp_file_name();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) std::exit(0);  // runs the exit handlers of the child
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child's exit handlers must not remove the parent's temporary folder or file, although
    // fork gave it the same process state.
    EXPECT_TRUE(folder_exists(folder));
    EXPECT_TRUE(file_exists(f));
}

TEST(PathSpecial, FoldersFromTheEnvironment) {
    kr_test::temp_folder home;  // also sets KORVELANDINE_APPDATA to itself
    EXPECT_EQ(special_folder(csidl_common_appdata), without_trailing_separator(home.path()));
    EXPECT_EQ(shell_folder("Common AppData"), without_trailing_separator(home.path()));

    // HOME and XDG_CONFIG_HOME are saved and restored, since setenv changes them for the whole
    // test process.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* old_cfg = std::getenv("XDG_CONFIG_HOME");
    std::string saved_cfg = old_cfg ? old_cfg : "";
    ::setenv("HOME", without_trailing_separator(home.path()).c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    home.write_file("Music/.keep", "");
    home.write_file("Media/Photos/.keep", "");
    // Only the pictures folder has an entry, with $HOME in it expanded. Music has no entry and
    // falls back to its plain name under HOME, and video has neither entry nor folder, so it gives
    // "".
    home.write_file(".config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Media/Photos\"\n");
    EXPECT_EQ(special_folder(csidl_mymusic), home.file("Music"));            // fallback name
    EXPECT_EQ(special_folder(csidl_mypictures), home.file("Media/Photos"));  // from user-dirs.dirs
    EXPECT_EQ(shell_folder("My Pictures"), home.file("Media/Photos"));
    EXPECT_EQ(special_folder(csidl_myvideo), "");  // no such folder
    // Unknown folder ids and shell names both give "".
    EXPECT_EQ(special_folder(12345), "");
    EXPECT_EQ(shell_folder("Fonts"), "");
    ::setenv("HOME", old_home.c_str(), 1);
    if (old_cfg) ::setenv("XDG_CONFIG_HOME", saved_cfg.c_str(), 1);
}

TEST_F(PathFiles, ShortcutsAreSymbolicLinks) {
    std::string target = tmp.write_file("t.mp3", "x");
    // resolve_shortcut follows the link back to its target, and gives "" for a path that is not a
    // link.
    ASSERT_TRUE(create_shortcut(target, "a song", tmp.file("t.lnk")));
    EXPECT_EQ(resolve_shortcut(tmp.file("t.lnk")), target);
    EXPECT_EQ(resolve_shortcut(target), "");
    EXPECT_FALSE(create_shortcut(target, "", tmp.file("t.lnk")));  // exists already
}

// Emptying a folder never leaves its file system: a folder of another
// disk, or of the same disk, bind-mounted inside it, and a file mounted
// over one of its files, are neither entered nor removed, nor is the
// folder that holds them; everything else of it goes. The folder itself
// may be a mount point (a disk of its own): what is in it goes.
TEST_F(PathFiles, DeleteFolderTreeNeverLeavesTheFoldersFileSystem) {
    kr_test::small_disk disk(1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    const std::string music = tmp.write_file("outside/Music/song.mp3", "a person's");
    const std::string notes = tmp.write_file("outside/notes.txt", "a person's");
    const std::string other_disk = disk.root() + "photo.jpg";
    std::ofstream(other_disk) << "on another disk";
    const std::string tree = tmp.file("data/temp/");
    tmp.write_file("data/temp/kr1.zip", "x");
    tmp.write_file("data/temp/krABC/inner.jpg", "x");
    tmp.write_file("data/temp/krABC/music/.keep", "");
    tmp.write_file("data/temp/kr-notes.txt", "x");
    ASSERT_TRUE(create_folder(tree + "disk"));
    std::vector<std::string> mounted;
    // Records each successful bind mount so they can be undone in reverse order below.
    const auto bind = [&](const std::string& from, const std::string& to) {
        ASSERT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0)
            << to << ": " << std::strerror(errno);
        mounted.push_back(to);
    };
    bind(tmp.file("outside/Music"), tree + "krABC/music");  // the same disk
    bind(disk.root(), tree + "disk");                       // another disk
    bind(notes, tree + "kr-notes.txt");                     // a file
    errno = 0;
    // The tree cannot go entirely, hence false with EBUSY. What is under the mounts stays, and so
    // do the entries holding them. krABC keeps only "music", and kr1.zip and inner.jpg are gone.
    EXPECT_FALSE(delete_folder_tree(tree));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(kr_test::temp_folder::read_file(music), "a person's");
    EXPECT_EQ(kr_test::temp_folder::read_file(notes), "a person's");
    EXPECT_EQ(kr_test::temp_folder::read_file(other_disk), "on another disk");
    EXPECT_EQ(kr_test::temp_folder::entries(tree), (std::vector<std::string>{"disk", "kr-notes.txt", "krABC"}));
    EXPECT_EQ(kr_test::temp_folder::entries(tree + "krABC"), std::vector<std::string>{"music"});
    // Unmounted newest first.
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) ASSERT_EQ(::umount(it->c_str()), 0) << *it;

    // The folder a disk of its own: emptied, and it stays.
    tmp.write_file("data/temp/disk/kr2.zip", "x");
    // kr2.zip was written into the folder before this bind covered it. The call empties the
    // mounted disk but cannot remove the mount point itself, hence false and EBUSY.
    bind(disk.root(), tree + "disk");
    EXPECT_FALSE(delete_folder_tree(tree + "disk"));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(kr_test::temp_folder::entries(tree + "disk").empty());
    ASSERT_EQ(::umount((tree + "disk").c_str()), 0);
    // With the mount gone the whole tree goes, including kr2.zip that the mount had hidden, while
    // the music file outside stays.
    EXPECT_TRUE(delete_folder_tree(tree));
    EXPECT_EQ(kr_test::temp_folder::read_file(music), "a person's");
}

namespace {

// own_temp_folder runs once in a process, before its first temporary file:
// each case runs in a fresh start of this test program, which does only
// that, before any test, when the environment says so. It reports whether
// the folder became its own, the reason when not, and the folder its
// temporary files went to; then it ends (its exit handlers run).
const char* const own_folder_env = "KR_TEST_OWN_TEMP_FOLDER";
// The file the child writes its three lines to: "owned" or "not owned", the reason, then the
// folder of a temporary file made afterwards.
const char* const own_report_env = "KR_TEST_OWN_TEMP_REPORT";
// When set, a temporary file is made before own_temp_folder, which must then refuse.
const char* const own_used_env = "KR_TEST_OWN_TEMP_USED_BEFORE";
// When set, the child calls drop_temp_folder, then makes a new folder with a file at the same path
// for the exit to leave alone.
const char* const own_drop_env = "KR_TEST_OWN_TEMP_DROP";

// A namespace-scope initializer, so it runs at program start, before main and any test. Without
// both variables it returns false and the tests run as usual.
[[maybe_unused]] const bool own_temp_case_run = [] {
    const char* folder = std::getenv(own_folder_env);
    const char* report = std::getenv(own_report_env);
    if (folder == nullptr || report == nullptr) return false;
    if (std::getenv(own_used_env) != nullptr) temp_file_name();
    std::string why;
    const bool owned = own_temp_folder(folder, why);
    const std::string file = temp_file_name();
    // The folder of a temporary made after the call shows where temporary files actually went,
    // owned or not.
    std::ofstream(report) << (owned ? "owned" : "not owned") << "\n" << why << "\n" << path_folder(file) << "\n";
    if (std::getenv(own_drop_env) != nullptr) {
        // Handed over: gone at once, and what the next run makes at the
        // same path is not removed by this one's exit.
        drop_temp_folder();
        // Exit status 1 tells the parent the folder survived drop_temp_folder.
        if (path_exists(folder)) std::exit(1);
        create_folder(folder);
        std::ofstream(with_trailing_separator(folder) + "next.body") << "the next run's";
    }
    // Exits instead of returning, so this run does no tests and its exit handlers, whose effect
    // the parent checks, do run.
    std::exit(0);
}();

}  // namespace

TEST(PathTemp, OwnTemporaryFolderIsEmptiedAtStartAndNothingElseIsTouched) {
    kr_test::temp_folder tmp;
    const std::string system_tmp = tmp.file("system/");
    create_folder(system_tmp);
    const std::string outside = tmp.write_file("outside/keep", "not ours");
    // why is the reason the child must report, "" when it must own the folder. in_the_way says
    // whether something must still be at data/temp after a refusal, and kept names a file there
    // that must survive.
    struct row {
        std::string what;
        std::function<void()> prepare;
        std::string folder;
        bool used_before;
        std::string why;  // "" when owned
        bool in_the_way = false;
        bool handed_over = false;
        std::string kept = std::string();  // a file of the folder that must stay
    };
    const std::string own = tmp.file("data/temp/");
    // Another living process's claim on data/temp/ (the server of another
    // lock folder): this test process holds it while the row runs.
    int claimed = -1;
    // Holds an exclusive non-blocking flock on data/temp.lock in this process while the row runs.
    // O_CLOEXEC keeps the descriptor out of the re-executed child.
    const auto claim = [&] {
        claimed = ::open(tmp.file("data/temp.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(claimed, 0);
        ASSERT_EQ(::flock(claimed, LOCK_EX | LOCK_NB), 0);
    };
    const std::vector<row> rows = {
        {"none yet", [] {}, own, false, ""},
        {"handed over before the exit", [] {}, own, false, "", false, true},
        {"leftovers, a link among them",
         [&] {
             // Leftovers of an earlier run, with a link to the outside folder, must all go when
             // the folder is owned, without the link being followed.
             tmp.write_file("data/temp/kr1.zip", "x");
             tmp.write_file("data/temp/krABC/inner.jpg", "x");
             ASSERT_EQ(::symlink(tmp.file("outside").c_str(), tmp.file("data/temp/link").c_str()), 0);
         },
         own, false, ""},
        {"a file in the way", [&] { tmp.write_file("data/temp", "a person's"); }, own, false, "it is not a folder",
         true},
        {"a link in the way",
         [&] { ASSERT_EQ(::symlink(tmp.file("outside").c_str(), tmp.file("data/temp").c_str()), 0); }, own, false,
         "it is not a folder", true},
        {"cannot be made", [&] { tmp.write_file("file", "x"); }, tmp.file("file/temp/"), false, "Not a directory"},
        {"temporary files made before", [] {}, own, true, "this process made its temporary folder before"},
        {"claimed by another living process",
         [&] {
             // Another run's file must stay, since the folder is not taken from a living owner.
             tmp.write_file("data/temp/kr-other.zip", "the other run's");
             claim();
         },
         own, false, "another running process uses it", true, false, "kr-other.zip"},
        {"a claim that cannot be opened",
         [&] {
             tmp.write_file("data/temp/kr1.zip", "x");
             // A folder at the lock's path makes opening the claim fail with EISDIR, whose message
             // is the expected reason; the folder and kr1.zip must then be left.
             create_folder(tmp.file("data/temp.lock"));
         },
         own, false, "Is a directory", true, false, "kr1.zip"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row starts from an empty data folder, so one row's leftovers cannot affect the
        // next.
        delete_folder_tree(tmp.file("data"));
        create_folder(tmp.file("data"));
        r.prepare();
        const std::string report = tmp.file("report.txt");
        ::unlink(report.c_str());
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // In the child, TMPDIR points at system_tmp so a refused folder's fallback lands there.
        // The program then re-executes itself through /proc/self/exe so the initializer runs the
        // case in a fresh process.
        if (pid == 0) {
            ::setenv("TMPDIR", system_tmp.c_str(), 1);
            ::setenv(own_folder_env, r.folder.c_str(), 1);
            ::setenv(own_report_env, report.c_str(), 1);
            if (r.used_before) ::setenv(own_used_env, "1", 1);
            if (r.handed_over) ::setenv(own_drop_env, "1", 1);
            ::execl("/proc/self/exe", "path_test", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // Any other exit means the child failed: 1 after a failed drop, 127 when exec failed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::vector<std::string> lines;
        std::istringstream text(kr_test::temp_folder::read_file(report));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u) << text.str();
        EXPECT_EQ(lines[0], r.why.empty() ? "owned" : "not owned");
        EXPECT_EQ(lines[1], r.why);
        // When owned, temporary files went into the folder itself. The exit removed the folder,
        // unless it was handed over, in which case the next run's file had to survive.
        if (r.why.empty()) {
            EXPECT_EQ(lines[2], r.folder);
            if (r.handed_over) {
                EXPECT_EQ(kr_test::temp_folder::read_file(r.folder + "next.body"), "the next run's");
            } else {
                EXPECT_FALSE(path_exists(r.folder)) << "removed at the exit";
            }
        } else {
            // When refused, temporary files went to a prefixed folder under system_tmp, and
            // something is still at data/temp exactly when something was in the way.
            EXPECT_EQ(lines[2].rfind(system_tmp + "korvelandine-", 0), 0u) << lines[2];
            struct stat st;
            EXPECT_EQ(::lstat(without_trailing_separator(own).c_str(), &st) == 0, r.in_the_way);
            if (!r.kept.empty()) {
                EXPECT_TRUE(file_exists(own + r.kept)) << r.kept;
            }
        }
        // The claim is released only after the child is done, so later rows find the folder
        // unclaimed.
        if (claimed >= 0) ::close(claimed);
        claimed = -1;
        // Nothing outside is touched, and the system's folder is left empty.
        EXPECT_EQ(kr_test::temp_folder::read_file(outside), "not ours");
        EXPECT_TRUE(kr_test::temp_folder::entries(system_tmp).empty());
    }
    // The file that blocked the "cannot be made" row is unchanged after all rows.
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("file")), "x");
}
