// The host's parts that run without servers: the command line, the status
// file and the default shares.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/command_line.h"
#include "host/status_file.h"
#include "server/server_operations.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/temp_folder.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

// Puts "korvelandine" in front as argv[0], so read_command_line gets the arguments as a real
// command line; {"--dev"} arrives as argc 2. What it prints lands in *usage when one is given.
command_line_options read(std::vector<const char*> args, std::string* usage = nullptr) {
    args.insert(args.begin(), "korvelandine");
    std::ostringstream out;
    command_line_options o = read_command_line(static_cast<int>(args.size()), args.data(), out);
    if (usage) *usage = out.str();
    return o;
}

}  // namespace

// Each case is one argument order and the mode it must give. --version beats --program in either
// order, a later --program beats --service, --install-manual beats --install-auto, --uninstall
// beats --install-manual, and --service beats --first-run; --silent and --dev alone leave the
// default, service.
TEST(CommandLine, ModesFollowTheirOrderOfPrecedence) {
    const struct {
        std::vector<const char*> args;
        int mode;
    } cases[] = {
        {{}, run_mode_service},
        {{"--program"}, run_mode_program},
        {{"--service"}, run_mode_service},
        {{"--program", "--version"}, run_mode_version},
        {{"--version", "--program"}, run_mode_version},
        {{"--service", "--program"}, run_mode_program},
        {{"--install-auto", "--install-manual"}, run_mode_install_manual},
        {{"--install-auto"}, run_mode_install_auto},
        {{"--uninstall", "--install-manual"}, run_mode_uninstall},
        {{"--first-run"}, run_mode_first_run},
        {{"--first-run", "--service"}, run_mode_service},
        {{"--silent", "--dev"}, run_mode_service},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const char* a : c.args) text += std::string(a) + " ";
        // Joins the arguments, e.g. "--first-run --service ", so a failing case names its own
        // command line.
        SCOPED_TRACE(text);
        EXPECT_EQ(read(c.args).mode, c.mode);
    }
}

// --prod cancels --dev whichever comes first, and silent is set only when --silent is given.
TEST(CommandLine, DevAndProdAndSilent) {
    EXPECT_TRUE(read({"--dev"}).dev);
    EXPECT_FALSE(read({"--dev", "--prod"}).dev);
    EXPECT_FALSE(read({"--prod", "--dev"}).dev);
    EXPECT_FALSE(read({}).dev);
    EXPECT_TRUE(read({"--install-auto", "--silent"}).silent);
    EXPECT_FALSE(read({"--install-auto"}).silent);
}

// A help request, an unknown option, a stray word or a value on a flag ("--version=3") all give
// usage mode, even after --program. The text must start with "Korvelandine:\n", name each public
// option and leave out the four hidden ones.
TEST(CommandLine, HelpOrAnythingUnknownShowsTheFirstGroupOnly) {
    for (std::vector<const char*> args :
         {std::vector<const char*>{"--help"}, {"--bogus"}, {"stray"}, {"--program", "--help"}, {"--version=3"}}) {
        SCOPED_TRACE(args[0]);
        std::string usage;
        EXPECT_EQ(read(args, &usage).mode, run_mode_usage);
        EXPECT_EQ(usage.rfind("Korvelandine:\n", 0), 0u) << usage;
        for (const char* shown : {"--program", "run the program in normal mode", "--service", "--install-auto",
                                  "--install-manual", "--uninstall", "--version", "display command line options"}) {
            EXPECT_NE(usage.find(shown), std::string::npos) << shown;
        }
        for (const char* hidden : {"--dev", "--prod", "--first-run", "--silent"}) {
            EXPECT_EQ(usage.find(hidden), std::string::npos) << hidden;
        }
    }
}

// ---------------------------------------------------------------------------

class StatusFile : public kr_test::temp_folder_test {
protected:
    std::string path() const { return tmp.file("status.xml"); }
    // status_file::write takes a function, not the values, so each call here hands over a lambda
    // that makes them.
    static std::function<status_values()> values(int port, bool completed) {
        return [=] { return status_values{port, completed}; };
    }
    // (config_port, crawling_completed) read back; (-1, -1) when unreadable.
    std::pair<int, int> read_back() {
        TiXmlDocument doc;
        if (!xml_load_file(doc, path())) return {-1, -1};
        const TiXmlElement* root = doc.RootElement();
        if (!root || std::string(root->Value()) != "status") return {-1, -1};
        return {xml_get_text_int(xml_find_element(root, "config_port"), -1),
                xml_get_text_int(xml_find_element(root, "crawling_completed"), -1)};
    }
};

TEST_F(StatusFile, HoldsThePortAndTheCrawlStateInItsOwnDocument) {
    std::string text = status_file::document_text({8000, false});
    // The document text must open with exactly this XML declaration, encoding and standalone flag
    // included.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>", 0), 0u) << text;
    status_file f;
    f.enable(path());
    ASSERT_TRUE(f.write(values(8000, false)));
    EXPECT_EQ(read_back(), std::make_pair(8000, 0));
    ASSERT_TRUE(f.write(values(0, true)));
    EXPECT_EQ(read_back(), std::make_pair(0, 1));
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // Only the permission bits are compared: owner read and write, everyone else read.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(StatusFile, ExistsOnlyBetweenEnableAndRemoval) {
    status_file f;
    bool asked = false;
    // Before enable, write must fail without calling the function (asked stays false) and leave no
    // file at path().
    EXPECT_FALSE(f.write([&] {
        asked = true;
        return status_values{};
    }));
    EXPECT_FALSE(asked);
    EXPECT_FALSE(kr_test::temp_folder::read_file(path()).size() > 0);

    f.enable(path());
    ASSERT_TRUE(f.write(values(0, false)));
    // After disable_and_remove a write is refused and the file stays gone. A second removal, with
    // nothing to remove, still returns true.
    EXPECT_TRUE(f.disable_and_remove());
    EXPECT_FALSE(f.write(values(0, true)));  // a crawl that ends during the shutdown
    struct stat st {};
    EXPECT_NE(::stat(path().c_str(), &st), 0);
    EXPECT_TRUE(f.disable_and_remove());  // a missing file is no error
}

TEST_F(StatusFile, ConcurrentWritersNeverLeaveATornFile) {
    status_file f;
    f.enable(path());
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // The reader counts a text as torn when it is not empty but lacks "</status>". An empty read,
    // as between two replacements, is not counted.
    std::thread reader([&] {
        while (!stop) {
            std::string text = kr_test::temp_folder::read_file(path());
            if (!text.empty() && text.find("</status>") == std::string::npos) ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // Four writers make 200 writes each, with ports w * 1000 + i and the crawl flag
            // alternating. At the end the file must still parse.
            for (int i = 0; i < 200; ++i) f.write(values(w * 1000 + i, i % 2 == 0));
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    EXPECT_NE(read_back().first, -1);
}

// ---------------------------------------------------------------------------

namespace {

// HOME and XDG_CONFIG_HOME point into the test's temporary folder, so the default shares come from
// folders the test makes.
class DefaultShares : public kr_test::media_db_test {
protected:
    void SetUp() override {
        media_db_test::SetUp();
        home_ = tmp.path() + "home";
        set_env("HOME", home_);
        set_env("XDG_CONFIG_HOME", home_ + "/.config");
    }
    void TearDown() override {
        for (auto& saved : saved_) {
            if (saved.second.first) {
                ::setenv(saved.first.c_str(), saved.second.second.c_str(), 1);
            } else {
                ::unsetenv(saved.first.c_str());
            }
        }
    }
    void set_env(const std::string& name, const std::string& value) {
        // Only the first value seen for each name is saved, so a later set_env of the same name
        // (as in the last test) still lets TearDown restore the value from before the test, or
        // unset a variable that was absent.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = {old != nullptr, old ? old : ""};
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The folder comes into being by writing an empty .keep file inside it.
    void make_folder(const std::string& name) { tmp.write_file("home/" + name + "/.keep", ""); }

    // "<type>:<folder>" of each share of each visible path, in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> shares() {
        std::vector<media_path> paths;
        // The paths are read with the flag true. Every path and share must come back enabled and
        // not dirty, and each share reads as "<type>:<folder>", e.g. "3:Movies".
        EXPECT_TRUE(db.get_media_paths(paths, true));
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const media_path& p : paths) {
            EXPECT_TRUE(p.enabled);
            EXPECT_FALSE(p.dirty);
            std::vector<std::string> s;
            for (const media_share& share : p.shares) {
                EXPECT_TRUE(share.enabled);
                s.push_back(std::to_string(share.type) + ":" + share.folder);
            }
            out.emplace_back(p.path, s);
        }
        return out;
    }

    std::string home_;
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

}  // namespace

TEST_F(DefaultShares, OnePathPerExistingUserFolderInOrder) {
    // The folders are made as Videos, Music, Pictures, but the paths come back as Pictures, Music,
    // Videos. Pictures gets a type-1 share and a type-3 share on Movies, Music gets one type-2
    // share, and Videos a type-3 share on Films.
    for (const char* f : {"Videos", "Music", "Pictures"}) make_folder(f);
    kr_test::log_file log;
    create_default_shares(db);
    auto got = shares();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, home_ + "/Pictures/");
    EXPECT_EQ(got[0].second, (std::vector<std::string>{"1:", "3:Movies"}));
    EXPECT_EQ(got[1].first, home_ + "/Music/");
    EXPECT_EQ(got[1].second, (std::vector<std::string>{"2:"}));
    EXPECT_EQ(got[2].first, home_ + "/Videos/");
    EXPECT_EQ(got[2].second, (std::vector<std::string>{"3:Films"}));
    EXPECT_TRUE(log.contains("Creating default shares"));
    EXPECT_TRUE(log.contains("Create photo share on " + home_ + "/Pictures/"));
    EXPECT_TRUE(log.contains("Create video share on " + home_ + "/Videos/"));

    // A library with shares keeps them as they are.
    create_default_shares(db);
    EXPECT_EQ(shares().size(), 3u);
    EXPECT_TRUE(log.contains("Shares are OK."));
}

TEST_F(DefaultShares, UserDirsFileNamesTheFoldersAndMissingOnesGetNone) {
    make_folder("Bilder");
    make_folder("Musik");
    // $HOME is expanded (Bilder) and an absolute path is taken as written (Musik). The videos
    // entry names a missing folder, so no path is made for it, giving two paths.
    tmp.write_file("home/.config/user-dirs.dirs",
                   "# written by xdg-user-dirs-update\n"
                   "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                   "XDG_MUSIC_DIR=\"" +
                       home_ +
                       "/Musik\"\n"
                       "XDG_VIDEOS_DIR=\"$HOME/Gone\"\n");
    create_default_shares(db);
    auto got = shares();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, home_ + "/Bilder/");
    EXPECT_EQ(got[1].first, home_ + "/Musik/");
}

TEST_F(DefaultShares, AFolderSwitchedOffToHomeIsNeverShared) {
    make_folder("Music");
    // A pictures or videos entry of "$HOME/" or "$HOME" means the home folder itself, which is
    // never shared. Music, which the file leaves out, still gets its default folder.
    tmp.write_file("home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME\"\n");
    create_default_shares(db);
    auto got = shares();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, home_ + "/Music/");
}

TEST_F(DefaultShares, HiddenPathsDoNotCountAndNoFoldersMeansNoShares) {
    media_path hidden;
    hidden.path = "/srv/hidden/";
    hidden.enabled = true;
    hidden.visible = false;
    // An invisible path does not count as an existing share: Music is still added, and only that
    // one path is among the visible ones.
    ASSERT_TRUE(db.save_media_path(hidden, true));
    make_folder("Music");
    create_default_shares(db);
    EXPECT_EQ(shares().size(), 1u);

    kr_test::temp_folder other;
    media_database empty;
    ASSERT_TRUE(empty.open(other.file("empty.db"), true, false));
    // A second database with HOME set to a folder that does not exist: no user folder exists, so
    // nothing is created, as the read with the flag false shows.
    set_env("HOME", other.path() + "nobody");
    create_default_shares(empty);
    std::vector<media_path> paths;
    ASSERT_TRUE(empty.get_media_paths(paths, false));
    EXPECT_TRUE(paths.empty());
}
