// The file watcher and the configuration watcher, on real files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/configuration_watcher.h"
#include "sdk/didl_logging.h"
#include "sdk/label_manager.h"
#include "tests/support/temp_folder.h"
#include "utils/file_utils.h"
#include "utils/str_utils.h"

namespace {

using kr_test::temp_folder;

// Polls a condition until it holds or ten seconds passed (a limit, not a sleep).
template <typename Condition>
bool eventually(Condition condition) {
    // The deadline is fixed once, on the steady clock, so changes to the wall clock neither
    // shorten nor stretch the ten seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polling every 5 ms keeps the wait short, and returning false at the deadline lets an
        // ASSERT fail instead of the test hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Keeps every path the watcher reports, in order and with repeats, so a test can tell one report
// from two.
class recording_watcher : public filesystem_watcher {
public:
    // A small settle time, next to the 60000 that later makes a settle wait only a signal can end.
    recording_watcher() { set_settle_time(30); }
    // Stopping here joins the watcher's thread before reports_ and lock_ are destroyed, since
    // members of the derived class go before the base destructor runs and on_file_changed writes
    // to them.
    ~recording_watcher() override { stop(); }
    // signal asks the thread to end and waitfor waits until it has, in that order.
    void stop() {
        signal();
        waitfor();
    }
    // Reports are appended on the watcher's thread, so reading them takes the same lock.
    std::size_t count(const std::string& path) {
        std::lock_guard<std::mutex> hold(lock_);
        return static_cast<std::size_t>(std::count(reports_.begin(), reports_.end(), path));
    }

protected:
    // Runs on the watcher's thread, not on the test's.
    void on_file_changed(const std::string& path) override {
        std::lock_guard<std::mutex> hold(lock_);
        reports_.push_back(path);
    }

private:
    std::mutex lock_;
    std::vector<std::string> reports_;
};

class FilesystemWatcher : public kr_test::temp_folder_test {
protected:
    // Changes the sentinel and waits for its report: every change made
    // before it has been examined by then.
    void settle(recording_watcher& w) {
        // The count is taken before the change, so only a report caused by this write can raise
        // it, even when the sentinel was reported before.
        const std::size_t seen = w.count(sentinel);
        // The sentinel grows by one byte each call ("ss", then "sss"), so every write has a new
        // size and counts as a change even within the same second.
        tmp.write_file("w/sentinel", std::string(++sentinel_size, 's'));
        ASSERT_TRUE(eventually([&] { return w.count(sentinel) > seen; }));
    }
    // Every watched file starts as "first", five bytes, which the same-size tests rely on.
    std::string file(const std::string& name) { return tmp.write_file("w/" + name, "first"); }

    // Written when the fixture is built, after the temp folder exists, so each test's watcher can
    // add the sentinel at once.
    std::string sentinel = tmp.write_file("w/sentinel", "s");
    std::size_t sentinel_size = 1;
};

TEST_F(FilesystemWatcher, AChangeIsReportedOnceItHasSettled) {
    const std::string a = file("a.txt");
    recording_watcher w;
    ASSERT_TRUE(w.add_file(a));
    ASSERT_TRUE(w.add_file(sentinel));
    // add_file refuses a file that does not exist, unlike add_file_may_be_missing.
    EXPECT_FALSE(w.add_file(tmp.file("w/missing.txt")));
    w.start();
    // "second version" has 14 bytes against 5, so size alone marks the change.
    tmp.write_file("w/a.txt", "second version");
    ASSERT_TRUE(eventually([&] { return w.count(a) == 1; }));
    settle(w);
    // Settling proves the one change stayed one report.
    EXPECT_EQ(w.count(a), 1u);

    // Replaced through a temporary file and a rename, as the configuration is saved.
    ASSERT_TRUE(replace_file(a, "third, longer version"));
    ASSERT_TRUE(eventually([&] { return w.count(a) == 2; }));
    settle(w);
    EXPECT_EQ(w.count(a), 2u);
}

TEST_F(FilesystemWatcher, SameSizeAndSameSecondIsNoChange) {
    const std::string a = file("a.txt");
    // Access and modification times pinned to one whole second.
    const timespec fixed[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), fixed, 0), 0);
    recording_watcher w;
    ASSERT_TRUE(w.add_file(a));
    ASSERT_TRUE(w.add_file(sentinel));
    w.start();
    // "FIRST" has the same five bytes as "first", and the next line restores the time, so neither
    // size nor second differs and the settle below expects no report.
    tmp.write_file("w/a.txt", "FIRST");  // same size
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), fixed, 0), 0);
    settle(w);
    EXPECT_EQ(w.count(a), 0u);
    // A null time array sets both times to now, so the time is the only thing that changes.
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), nullptr, 0), 0);  // only the time changes
    ASSERT_TRUE(eventually([&] { return w.count(a) == 1; }));
}

TEST_F(FilesystemWatcher, AFileReplacedWithinTheSameSecondAndSizeIsAChange) {
    // status.xml goes from crawling_completed 0 to 1 within one second: the
    // same size, the same second, but a new file renamed over the old one.
    const std::string a = file("a.txt");
    // Same pinned second as before, so whatever tells the replaced file apart is neither its size
    // nor its time.
    const timespec fixed[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), fixed, 0), 0);
    recording_watcher w;
    ASSERT_TRUE(w.add_file(a));
    w.start();
    ASSERT_TRUE(replace_file(a, "FIRST"));
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), fixed, 0), 0);
    // At least one report: the count is not pinned, and no sentinel is used here.
    ASSERT_TRUE(eventually([&] { return w.count(a) >= 1; }));
}

TEST_F(FilesystemWatcher, AMissingFileIsReportedWhenItAppearsAndRemovedFilesAreForgotten) {
    const std::string later = tmp.file("w/later.xml");
    recording_watcher w;
    // An empty path is refused even where a missing file is allowed.
    EXPECT_FALSE(w.add_file_may_be_missing(""));
    ASSERT_TRUE(w.add_file_may_be_missing(later));
    ASSERT_TRUE(w.add_file(sentinel));
    w.start();
    settle(w);
    EXPECT_EQ(w.count(later), 0u);
    tmp.write_file("w/later.xml", "<status/>");
    ASSERT_TRUE(eventually([&] { return w.count(later) == 1; }));

    // This drops the sentinel as well, which is why it is added again before settling; the later
    // write to later.xml must then go unreported.
    w.remove_all_files();
    tmp.write_file("w/later.xml", "<status>changed</status>");
    ASSERT_TRUE(w.add_file(sentinel));
    settle(w);
    EXPECT_EQ(w.count(later), 1u);
}

TEST_F(FilesystemWatcher, OnlyTheChangedFileOfAFolderIsReportedAndDuplicatesTwice) {
    const std::string a = file("a.txt");
    const std::string b = file("b.txt");
    recording_watcher w;
    ASSERT_TRUE(w.add_file(a));
    ASSERT_TRUE(w.add_file(b));
    // The same file added twice is reported twice for one change, as the count of two below shows.
    ASSERT_TRUE(w.add_file(a));
    ASSERT_TRUE(w.add_file(sentinel));
    w.start();
    tmp.write_file("w/b.txt", "b changed");
    ASSERT_TRUE(eventually([&] { return w.count(b) == 1; }));
    settle(w);
    EXPECT_EQ(w.count(a), 0u);
    tmp.write_file("w/a.txt", "a changed");
    ASSERT_TRUE(eventually([&] { return w.count(a) == 2; }));
    settle(w);
    EXPECT_EQ(w.count(a), 2u);
    EXPECT_EQ(w.count(b), 1u);
}

TEST_F(FilesystemWatcher, ADeletedFileIsSkippedAndReportedWhenItComesBack) {
    const std::string a = file("a.txt");
    const std::string b = file("b.txt");
    recording_watcher w;
    ASSERT_TRUE(w.add_file(a));
    ASSERT_TRUE(w.add_file(b));
    ASSERT_TRUE(w.add_file(sentinel));
    w.start();
    // A deleted file is not reported; b's report and the settle show the watcher carried on past
    // it.
    ASSERT_EQ(std::remove(a.c_str()), 0);
    tmp.write_file("w/b.txt", "b changed");
    ASSERT_TRUE(eventually([&] { return w.count(b) == 1; }));
    settle(w);
    EXPECT_EQ(w.count(a), 0u);
    tmp.write_file("w/a.txt", "a is back");
    ASSERT_TRUE(eventually([&] { return w.count(a) == 1; }));
}

TEST_F(FilesystemWatcher, AFolderThatWasRemovedIsWatchedAgain) {
    const std::string x = tmp.write_file("gone/x.xml", "1");
    recording_watcher w;
    ASSERT_TRUE(w.add_file(x));
    w.start();
    std::filesystem::remove_all(tmp.file("gone"));
    tmp.write_file("gone/x.xml", "two");
    // The checks use at least, as removing the folder and writing the file again may each be
    // reported.
    ASSERT_TRUE(eventually([&] { return w.count(x) >= 1; }));
    tmp.write_file("gone/x.xml", "three!");
    ASSERT_TRUE(eventually([&] { return w.count(x) >= 2; }));
}

TEST_F(FilesystemWatcher, StopsWhenSignalledBeforeOrAfterStart) {
    // With no files the thread only waits for its signal.
    recording_watcher idle;  // no files: waits on its own semaphore
    idle.start();
    idle.stop();
    EXPECT_TRUE(idle.get_finished());
    recording_watcher busy;
    busy.set_settle_time(60000);  // a signal also ends a settle wait
    ASSERT_TRUE(busy.add_file(sentinel));
    busy.start();
    tmp.write_file("w/sentinel", "changed");
    busy.stop();
    EXPECT_TRUE(busy.get_finished());
}

// The configuration watcher works on the process-wide configuration, log
// and labels.
class ConfigurationWatcher : public kr_test::temp_folder_test {
protected:
    // Two language files in the temp folder; en_US is loaded first so a switch to de_DE shows as
    // "Musik".
    void SetUp() override {
        configuration::instance().load(true);
        label_manager::set_folder_for_testing(tmp.file("lang"));
        tmp.write_file("lang/en_US.xml", "<language><label id=\"media_music\">Music</label></language>");
        tmp.write_file("lang/de_DE.xml", "<language><label id=\"media_music\">Musik</label></language>");
        ASSERT_TRUE(label_manager::load_language("en_US"));
        ASSERT_TRUE(logger::instance().open(tmp.file("first.log"), log_info, false));
        watcher.set_settle_time(30);
    }
    // The watcher is stopped before the logger closes, since its reloads write to the log; the
    // process-wide labels, profiles and DIDL logging are reset for the tests that follow.
    void TearDown() override {
        watcher.signal();
        watcher.waitfor();
        logger::instance().close();
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
        set_didl_logging(false);
    }
    std::string config_path() { return configuration::instance().config_file_path(); }
    std::string log_text(const std::string& name) { return temp_folder::read_file(tmp.file(name)); }

    configuration_watcher watcher;
};

TEST_F(ConfigurationWatcher, AppliesAnEditedConfigurationFile) {
    ASSERT_TRUE(watcher.add_file(config_path()));
    watcher.start();
    std::string text = temp_folder::read_file(config_path());
    // If the saved text lacks one of these exact elements, nothing is replaced and the checks
    // below fail.
    text = str_utils::replace_all(text, "<scan_time>3</scan_time>", "<scan_time>11</scan_time>");
    text = str_utils::replace_all(text, "<locale>en_US</locale>", "<locale>de_DE</locale>");
    text = str_utils::replace_all(text, "<logging didl=\"0\" level=\"info\" />",
                                  "<logging didl=\"1\" level=\"info\" filename=\"" + tmp.file("second.log") + "\" />");
    ASSERT_TRUE(write_text_file(config_path(), text));

    // The language is the last thing a reload applies.
    ASSERT_TRUE(eventually([&] { return label_manager::get_label("media_music") == "Musik"; }));
    // A reload also switches the log file when the logging element names another one.
    EXPECT_EQ(logger::instance().path(), tmp.file("second.log"));
    EXPECT_EQ(configuration::get()->general.scan_time, 11);
    EXPECT_NE(log_text("first.log").find("Configuration file reloaded"), std::string::npos);
    EXPECT_EQ(log_text("second.log").rfind("*** Application Started at ", 0), 0u);
    EXPECT_TRUE(didl_logging_enabled());

    // Only the level: the log stays and says so. (A new size, as the watcher
    // compares sizes and whole seconds.)
    ASSERT_TRUE(write_text_file(config_path(), str_utils::replace_all(text, "level=\"info\"", "level=\"error\"")));
    // "error" gives a different length than "info", so the watcher sees a new size.
    ASSERT_TRUE(eventually([&] { return logger::instance().level() == log_error; }));
    EXPECT_NE(log_text("second.log").find("Log level changed to 4"), std::string::npos);

    // A broken file changes nothing and is left for the user to correct.
    ASSERT_TRUE(write_text_file(config_path(), "<configuration><general><scan_time>1"));
    ASSERT_TRUE(eventually(
        [&] { return log_text("second.log").find("Keeping the current configuration") != std::string::npos; }));
    // Still the 11 from the first edit.
    EXPECT_EQ(configuration::get()->general.scan_time, 11);
    // The broken text is left on disk as it was written.
    EXPECT_EQ(temp_folder::read_file(config_path()), "<configuration><general><scan_time>1");
}

// How often a part occurs in a text.
int count_in(const std::string& text, const std::string& part) {
    // Counts matches that do not overlap: the search resumes after each match, so "aa" in "aaaa"
    // counts 2.
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST_F(ConfigurationWatcher, ReloadsTheProfiles) {
    const std::string path = configuration::instance().profiles_file_path();
    tmp.write_file("korvelandine/profiles.xml",
                   "<profiles><profile name='first'>"
                   "<mime-type value='audio/mpeg'><extension>mp3</extension></mime-type>"
                   "</profile></profiles>");
    // The first profiles are loaded before the watcher starts, so only the edit below can cause a
    // reload.
    ASSERT_TRUE(load_profiles(path));
    ASSERT_TRUE(watcher.add_file(config_path()));
    // Both files are watched, so the count of configuration reloads below shows the profile change
    // alone was acted on.
    ASSERT_TRUE(watcher.add_file(path));
    watcher.start();

    // An edited file is what the server answers from then on.
    tmp.write_file("korvelandine/profiles.xml",
                   "<profiles><profile name='second'>"
                   "<mime-type value='audio/x-mp3'><extension>mp3</extension></mime-type>"
                   "<mime-type value='video/x-matroska'><extension>mkv</extension></mime-type>"
                   "</profile><profile name='tv'>"
                   "<transcode from='video/x-matroska' to='video/mpeg' extension='mpg' script='s'/>"
                   "</profile></profiles>");
    // The log line is the sign the reload has finished, before the answers are checked.
    ASSERT_TRUE(eventually([&] { return log_text("first.log").find("Profile file reloaded") != std::string::npos; }));
    EXPECT_EQ(default_profile_name(), "second");
    EXPECT_EQ(get_mime_type("a.mp3"), "audio/x-mp3");
    EXPECT_EQ(client_mime_type("tv", "a.mkv", ""), "video/mpeg");
    EXPECT_TRUE(needs_transcoding("tv", "a.mkv"));

    // A broken file is reported and the profiles in use stay.
    tmp.write_file("korvelandine/profiles.xml", "<broken");
    ASSERT_TRUE(eventually([&] {
        return log_text("first.log")
                   .find("Profile file has been updated and is now invalid. Server in unknown state!") !=
               std::string::npos;
    }));
    // Each answer is still the one from the second profile file.
    EXPECT_EQ(default_profile_name(), "second");
    EXPECT_EQ(get_mime_type("a.mp3"), "audio/x-mp3");
    EXPECT_TRUE(needs_transcoding("tv", "a.mkv"));

    // Each change was read once, and the configuration file was not touched.
    const std::string log = log_text("first.log");
    // One reload for the edit and one load failure for the broken file: each write was read once.
    EXPECT_EQ(count_in(log, "Profile file reloaded"), 1);
    EXPECT_EQ(count_in(log, "Unable to load file " + path), 1);
    EXPECT_EQ(count_in(log, "Configuration file reloaded"), 0);
}

}  // namespace
