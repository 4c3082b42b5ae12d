// run_server in the test process: the order of its reports, the status file
// around the wait, and what a stop request posted early does.
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/korvelandine.h"
#include "library/media_database.h"
#include "library/media_path.h"
#include "media_types/file_type.h"
#include "sdk/configuration.h"
#include "sdk/object_type.h"
#include "tests/support/deletion_crash.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "upnp/upnp_server.h"
#include "utils/deletion_journal.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

class RunServer : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        configuration& config = configuration::instance();
        config.load_from(config.config_file_path(), true);
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml"));
    }
    std::string status_path() const { return configuration::instance().status_file_path(); }
};

}  // namespace

TEST_F(RunServer, AStopPostedBeforeTheWaitEndsTheRunAtItsFirstWait) {
    server_host& host = server_host::instance();
    host.request_stop();
    std::vector<std::pair<int, int>> reports;
    bool status_while_running = false;
    bool ok = run_server(host, [&](int state, int code) {
        reports.emplace_back(state, code);
        if (state == 3) status_while_running = file_exists(status_path());
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{4, 0}, {3, 0}, {1, 0}}));
    EXPECT_TRUE(status_while_running);
    EXPECT_FALSE(file_exists(status_path()));
    EXPECT_TRUE(host.empty());
    // The stop was taken: nothing is left in the semaphore.
    EXPECT_FALSE(host.stop_semaphore.wait(0));
}

TEST_F(RunServer, ASecondRunWhileServersAreRecordedStartsNothing) {
    server_host host;
    host.servers.upnp = std::make_unique<upnp_server>();
    int reports = 0;
    EXPECT_TRUE(run_server(host, [&](int, int) { ++reports; }));
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(file_exists(status_path()));
    host.servers.upnp.reset();
}

TEST_F(RunServer, NoFreeControlPortIsFatal) {
    uint16_t taken = 0;
    const int fd = kr_test::listen_loopback(&taken);
    ASSERT_GE(fd, 0);
    configuration::instance().update([&](config_values& v) { v.network.http_config_ports = {std::to_string(taken)}; });
    kr_test::log_file log;
    server_host& host = server_host::instance();
    std::vector<std::pair<int, int>> reports;
    EXPECT_FALSE(run_server(host, [&](int state, int code) { reports.emplace_back(state, code); }));
    ::close(fd);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_TRUE(
        log.contains("HTTP config server could not be binded using ports " + std::to_string(taken) + ". Aborting!"))
        << log.text();
    EXPECT_TRUE(host.empty());
    EXPECT_FALSE(file_exists(status_path()));
}

// A run killed between the steps of two deletions (one committed, one
// not) leaves both files aside with their records: the next start, with
// the default settings (no scan at start), settles them before it serves
// anything: the one the library still lists is back under its name, the
// other removed. A file of the aside form that no record names stays.
TEST_F(RunServer, DeletionsAKilledRunLeftHalfDoneAreSettledBeforeServing) {
    kr_test::log_file log(log_info);  // (its folder is the data folder from here on)
    configuration& config = configuration::instance();
    config.load_from(config.config_file_path(), true);
    ASSERT_FALSE(configuration::get()->general.scan_startup);
    const std::string kept = tmp.write_file("music/kept.mp3", "kept");
    const std::string gone = tmp.write_file("music/gone.mp3", "gone");
    const std::string persons = tmp.write_file("music/.mine.mp3.korvelandine-delete-Qw3rty", "a person's");
    {
        media_database db;
        ASSERT_TRUE(db.open(configuration::get()->general.database_filename, true, false));
        media_path music;
        music.path = tmp.file("music");
        music.enabled = music.visible = true;
        media_share share;
        share.type = share_type_music;
        share.enabled = true;
        music.shares.push_back(share);
        ASSERT_TRUE(db.save_media_path(music, true));
        media_item row;
        row.set_path(kept);
        row.type = object_type_audio_track;
        ASSERT_TRUE(db.insert_media(row, music.shares[0].id));
    }
    std::string kept_aside, gone_aside;
    {
        deletion_journal killed(deletion_journal::folder_of(config.app_data_folder()));
        kept_aside = kr_test::crash_after_rename(killed, kept).aside_path();
        gone_aside = kr_test::crash_after_rename(killed, gone).aside_path();
    }
    server_host& host = server_host::instance();
    host.request_stop();
    EXPECT_TRUE(run_server(host, nullptr));
    EXPECT_EQ(kr_test::temp_folder::read_file(kept), "kept");
    EXPECT_FALSE(file_exists(kept_aside));
    EXPECT_FALSE(file_exists(gone));
    EXPECT_FALSE(file_exists(gone_aside));
    EXPECT_EQ(kr_test::temp_folder::read_file(persons), "a person's");
    const std::string text = log.text();
    const std::size_t put_back = text.find("Put " + kept + " back: its deletion did not complete");
    ASSERT_NE(put_back, std::string::npos) << text;
    EXPECT_NE(text.find("Removed " + gone_aside + ", left by a deletion that did not complete"), std::string::npos);
    EXPECT_LT(put_back, text.find("All servers started"));
    EXPECT_EQ(kr_test::temp_folder::entries(deletion_journal::folder_of(config.app_data_folder())),
              std::vector<std::string>{});
}
