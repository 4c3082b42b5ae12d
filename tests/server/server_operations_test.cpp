// The server operations behind the web routes, in the test process, over
// the seeded library of tests/provider/library_fixture.h with a media
// provider recorded in server_context whose crawler is a stand-in that
// only counts: addresses, search, scans and the crawler sequences (also
// from many threads at once), shares, library maintenance, thumbnails,
// movie database ids and lyrics.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "library/database_statement.h"
#include "library/media_database.h"
#include "library/playlist_items.h"
#include "library/sort_keys.h"
#include "online/lyrics.h"
#include "online/moviedb_utils.h"
#include "online/picture_download.h"
#include "provider/media_provider.h"
#include "sdk/configuration.h"
#include "sdk/container.h"
#include "sdk/label_manager.h"
#include "sdk/playlist.h"
#include "sdk/server_constants.h"
#include "server/server_context.h"
#include "server/server_operations.h"
#include "tests/provider/library_fixture.h"
#include "tests/server/counting_crawler.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/media_generator.h"
#include "tests/support/outside_write.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/str_utils.h"

namespace {

class ServerOperations : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        label_manager::set_folder_for_testing(tmp.file("no-languages"));
        configuration::instance().load_from(tmp.file("korvelandine.xml"), true);
        lib.build();
        configuration::instance().update([&](config_values& v) {
            v.general.database_filename = lib.db_path();
            v.general.full_scan_completed = true;
            v.general.download_lyrics = false;
        });
        set_mute_prefixes(configuration::get()->navigation.mute_prefixes);
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
        kr_test::count_crawlers(*provider, counts);
        servers.provider = provider.get();
    }
    void TearDown() override {
        set_lyrics_service_url("");
        stop_video_rescan(servers);
        servers.provider = nullptr;
        provider.reset();
        configuration::instance().set_values(saved_);
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
    }

    media_item row(const std::string& title) { return lib.read_row(title); }
    std::string id_of(const std::string& title) { return std::to_string(lib.rows.at(title)); }
    int64_t new_container(int32_t type, const std::string& name, bool with_user_picture) {
        media_database db;
        db.open(lib.db_path(), false, false);
        const int64_t id = db.insert_container(type, name, "");
        if (with_user_picture) db.set_container_thumbnail(id, true, "image/png", "OLD", 3);
        return id;
    }
    container read_container(int64_t id) {
        media_database db;
        db.open(lib.db_path(), false, false);
        container c;
        EXPECT_TRUE(db.get_container(id, c, true));
        return c;
    }
    std::string container_bytes(int64_t id) {
        const container c = read_container(id);
        return std::string(c.data.begin(), c.data.end());
    }
    // The stored thumbnail bytes of a media row ("" when none).
    std::string thumbnail_of(int64_t media_id) {
        media_database db;
        db.open(lib.db_path(), false, false);
        std::vector<unsigned char> data;
        if (!db.get_thumbnail_data(media_id, data)) return std::string();
        return std::string(data.begin(), data.end());
    }
    // The id of the first shared folder.
    int64_t first_path_id() {
        media_database db;
        db.open(lib.db_path(), false, false);
        std::vector<media_path> paths;
        db.get_media_paths(paths, false);
        return paths.at(0).id;
    }
    std::string picture_bytes(int width, int height, const std::string& extension = ".jpg") {
        const std::string path =
            kr_test::make_picture(tmp.file("made" + std::to_string(made_++) + extension), width, height);
        return kr_test::temp_folder::read_file(path);
    }

    kr_test::library lib{tmp};
    kr_test::crawler_counts counts;
    std::unique_ptr<media_provider> provider;
    server_context servers;

private:
    config_values saved_;
    int made_ = 0;
};

// A request context without a connection, for the operations that only
// read the request's headers.
struct bare_request {
    explicit bare_request(const std::string& if_modified_since = std::string()) {
        if (!if_modified_since.empty()) request.headers["if-modified-since"] = if_modified_since;
    }
    std::unique_ptr<http_socket> socket;
    http_request request;
    http_request_context ctx{socket, request, pt::ipaddress(127, 0, 0, 1), 80, pt::ipaddress(127, 0, 0, 1), 4000};
};

}  // namespace

TEST_F(ServerOperations, DownloadAndThumbnailAddresses) {
    media_item a("4711", "", "A", object_type_audio_track);
    a.set_path("/m/a.mp3");
    EXPECT_EQ(make_download_url(a, true), "/download/a.mp3?id=4711");
    a.set_path("/m/Rock & Roll.mp3");
    EXPECT_EQ(make_download_url(a, true), "/download/Rock%20%2b%20Roll.mp3?id=4711");
    a.set_path("/m/caf\xE9.mp3");  // a Latin-1 name from an old file system
    EXPECT_EQ(make_download_url(a, true), "/download/caf%c3%a9.mp3?id=4711");
    EXPECT_EQ(make_download_url(a, false), "/download/caf%e9.mp3?id=4711");

    tmp.write_file("video/with cover/folder.jpg", "x");
    const struct {
        const char* id;
        int32_t type;
        std::string path;
        const char* url;
    } cases[] = {
        {"4711", object_type_audio_track, "", "/thumb?id=4711&v=2"},
        {"M2$M0$C7$4711", object_type_audio_item, "", "/thumb?id=M2$M0$C7$4711&v=2"},
        {"M2", object_type_container, "", ""},
        {"M2$Z1", object_type_container, "", ""},
        {"M2$M1$C7", object_type_music_album, "", "/thumb?id=M2$M1$C7&v=2"},
        {"M1$M2$C8", object_type_photo_album, "", "/thumb?id=M1$M2$C8&v=2"},
        {"M3$M0$C5", object_type_container, "", ""},
        {"M3$M2$17", object_type_storage_folder, tmp.file("video/plain"), ""},
        {"M3$M2$18", object_type_storage_folder, tmp.file("video/with cover"), "/thumb?id=M3$M2$18&v=2"},
        {"M3$M2$19", object_type_video, "", "/thumb?id=M3$M2$19&v=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        media_item m(c.id, "", "t", c.type);
        m.version = 2;
        if (!c.path.empty()) m.set_path(c.path);
        EXPECT_EQ(make_thumbnail_url(m), c.url);
    }
    EXPECT_THROW(make_thumbnail_url(media_item("5", "", "t", 0)), std::invalid_argument);
    EXPECT_EQ(make_upnp_url(servers, a), "");  // no UPnP server
}

TEST_F(ServerOperations, SearchByKind) {
    const auto titles = [this](const std::string& text, int32_t type) {
        std::vector<media_item> out;
        search_media(servers, text, type, out);
        return kr_test::titles_of(out);
    };
    EXPECT_EQ(titles("queen", object_type_audio_track), std::vector<std::string>{"Dancing Queen"});
    EXPECT_EQ(titles("abba  arrival ", object_type_audio_track),
              (std::vector<std::string>{"When I Kissed", "Dancing Queen"}));
    EXPECT_EQ(titles("   ", object_type_audio_track).size(), 9u);  // no word: every track
    EXPECT_EQ(titles("movie", object_type_video).size(), 2u);
    EXPECT_EQ(titles("june", object_type_picture), (std::vector<std::string>{"June 1", "June 15"}));
    EXPECT_TRUE(titles("", object_type_music_album).empty());
    servers.provider = nullptr;
    EXPECT_TRUE(titles("queen", object_type_audio_track).empty());
}

TEST_F(ServerOperations, PlaylistItemsOfPluginsCarryTheirFileAndTheIdAsGiven) {
    const std::string song = tmp.path() + "lib/music/ABBA/sos.mp3";
    ::setenv("KR_TEST_MEDIA_PLUGIN_FILE", song.c_str(), 1);
    const std::string bytes = kr_test::temp_folder::read_file(std::string(KR_TEST_PLUGIN_DIR) + "media_plugin.so");
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(::chmod(tmp.write_file("plugins/a_media.so", bytes).c_str(), 0755), 0);
    provider->load_plugins(tmp.file("plugins/"));

    media_item item;
    ASSERT_TRUE(get_playlist_item(servers, "M2$P1$20$42", item));
    EXPECT_EQ(item.id, "M2$P1$20$42");
    EXPECT_EQ(item.title, "Deep Song");
    EXPECT_EQ(item.path, song);
    // A plugin's folder names no file: the item has no path to play.
    ASSERT_TRUE(get_playlist_item(servers, "M2$P1$20", item));
    EXPECT_EQ(item.path, "");

    // Library items are the provider's objects.
    media_item expected;
    ASSERT_TRUE(get_media_object(servers, id_of("Dancing Queen"), expected));
    ASSERT_TRUE(get_playlist_item(servers, id_of("Dancing Queen"), item));
    EXPECT_EQ(item.id, expected.id);
    EXPECT_EQ(item.path, expected.path);
    ::unsetenv("KR_TEST_MEDIA_PLUGIN_FILE");
    servers.provider = nullptr;
    EXPECT_FALSE(get_playlist_item(servers, id_of("Dancing Queen"), item));
}

TEST_F(ServerOperations, ScansStopAndRestartTheCrawler) {
    provider->start_crawler(true);
    const int64_t update_id = provider->system_update_id();
    ASSERT_EQ(counts.started.load(), 1);

    rescan_media_path(servers, 987654);  // no such path: nothing at all
    EXPECT_EQ(counts.started.load(), 1);
    EXPECT_EQ(provider->system_update_id(), update_id);

    media_database db;
    db.open(lib.db_path(), false, false);
    std::vector<media_path> paths;
    db.get_media_paths(paths, false);
    rescan_media_path(servers, paths[1].id);
    EXPECT_EQ(counts.started.load(), 2);
    EXPECT_EQ(provider->system_update_id(), update_id + 1);
    std::vector<media_path> after;
    db.get_media_paths(after, false);
    EXPECT_TRUE(after[1].dirty);
    EXPECT_FALSE(after[0].dirty);
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);

    rescan_all(servers);
    EXPECT_EQ(counts.started.load(), 3);
    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    EXPECT_TRUE(provider->crawler().running());
    EXPECT_EQ(counts.most.load(), 1);

    restart_crawler(servers);
    EXPECT_EQ(counts.started.load(), 4);
    EXPECT_EQ(provider->system_update_id(), update_id + 3);
}

TEST_F(ServerOperations, ConcurrentRequestsNeverRunTwoCrawlers) {
    provider->start_crawler(true);
    const int64_t path_id = first_path_id();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                if ((t + i) % 3 == 0) {
                    rescan_all(servers);
                } else if ((t + i) % 3 == 1) {
                    rescan_media_path(servers, path_id);
                } else {
                    restart_crawler(servers);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counts.started.load(), 1 + 6 * 8);
    EXPECT_TRUE(provider->crawler().running());
    EXPECT_TRUE(kr_test::wait_until([&] { return counts.live.load() == 1; }));  // the last one, once it runs
    EXPECT_EQ(counts.most.load(), 1);
}

// Settings that the crawler reads restart it in the background, while
// share changes and scans stop and restart it in the request: together
// they never run two crawlers, and one runs in the end.
TEST_F(ServerOperations, BackgroundRestartsAndShareChangesNeverRunTwoCrawlers) {
    provider->start_crawler(true);
    const int64_t path_id = first_path_id();
    const config_values before = *configuration::get();
    config_values after = before;
    after.general.scan_background = !before.general.scan_background;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                if ((t + i) % 2 == 0) {
                    settings_updated(servers, before, after);
                } else {
                    rescan_media_path(servers, path_id);
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_GE(counts.started.load(), 1 + 6 * 4);
    EXPECT_TRUE(kr_test::wait_until([&] { return counts.live.load() == 1; }));
    EXPECT_EQ(counts.most.load(), 1);
    // Settings the crawler does not read leave it alone.
    const int started = counts.started.load();
    config_values renamed = before;
    renamed.general.friendly_name = "Other name";
    settings_updated(servers, before, renamed);
    EXPECT_EQ(counts.started.load(), started);
}

// The server stops (the device, then the provider) while a background
// restart waits for a crawler that is slow to stop: everything ends, and
// no crawler is left running.
TEST_F(ServerOperations, AStopDuringAPendingRestartEndsCleanly) {
    provider->start_crawler(true);
    counts.slow_stop = true;
    config_values after = *configuration::get();
    after.general.ignored_paths.push_back("Extras");
    settings_updated(servers, *configuration::get(), after);
    ASSERT_TRUE(kr_test::wait_until([&] { return counts.stopping.load() == 1; }));
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        provider->stop_crawler();  // the device's stop
        servers.provider = nullptr;
        provider.reset();
        stopped = true;
    });
    counts.slow_stop = false;
    stop.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(counts.live.load(), 0);
    EXPECT_EQ(counts.stopping.load(), 0);
    EXPECT_EQ(counts.most.load(), 1);
}

TEST_F(ServerOperations, ClearingTheLibraryLeavesTheCrawlerStopped) {
    provider->start_crawler(true);
    EXPECT_EQ(clear_media_database(servers), clear_result::cleared);
    EXPECT_FALSE(provider->crawler().running());
    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    media_database db;
    db.open(lib.db_path(), false, false);
    EXPECT_EQ(db.count_media_of_type(object_type_audio_track), 0);
    std::vector<media_path> paths;
    EXPECT_TRUE(db.get_media_paths(paths, false));
    EXPECT_EQ(paths.size(), 3u) << "the folders stay";
}

// While another program holds the library (its sqlite3 shell in a
// transaction, or in exclusive mode) the clearing is refused before it
// touches anything: the crawler runs on, the scan state stays as it was (a
// rescan asked for during the hold too), the rows stay, and the result
// says the library was locked (the request answers 503). Once it lets go,
// the clearing is done.
TEST_F(ServerOperations, AClearingRefusedForAnotherProgramsLockChangesNothing) {
    provider->start_crawler(true);
    int started = 1;
    for (const auto shape : {kr_test::outside_hold::write, kr_test::outside_hold::exclusive}) {
        SCOPED_TRACE(shape);
        kr_test::outside_hold program(lib.db_path(), shape);
        for (const bool rescanned : {false, true}) {
            SCOPED_TRACE(rescanned);
            configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; });
            if (rescanned) {
                rescan_all(servers);
                ++started;
            }
            EXPECT_EQ(clear_media_database(servers), clear_result::locked);
            EXPECT_TRUE(provider->crawler().running());
            EXPECT_EQ(counts.started.load(), started) << "never stopped";
            EXPECT_EQ(configuration::get()->general.full_scan_completed, !rescanned);
        }
        program.release();
        EXPECT_GT(lib.read_row("SOS").row_id, 0) << "the rows stay";
    }
    EXPECT_EQ(clear_media_database(servers), clear_result::cleared);
    EXPECT_FALSE(provider->crawler().running());
    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
}

// A clearing that fails once the crawler is stopped (a delete refused:
// here by a trigger) puts back what it changed: the crawler runs again, the
// scan state is the one before, and every row is still there.
TEST_F(ServerOperations, AClearingThatFailsOnTheWayUndoesWhatItBegan) {
    provider->start_crawler(true);
    kr_test::outside_write(lib.db_path(),
                           "create trigger KEEP before delete on MEDIA begin select raise(abort, 'kept'); end;");
    EXPECT_EQ(clear_media_database(servers), clear_result::failed);
    EXPECT_TRUE(provider->crawler().running());
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
    EXPECT_EQ(lib.read_row("SOS").title, "SOS");
    EXPECT_FALSE(lib.media_paths().at(0).dirty) << "the paths' marks are rolled back with the rows";
    kr_test::outside_write(lib.db_path(), "drop trigger KEEP;");
    EXPECT_EQ(clear_media_database(servers), clear_result::cleared);
    EXPECT_FALSE(provider->crawler().running());
}

// A scan of one share asked for while another program holds the library
// is not answered "started" for nothing: the share cannot be marked, so a
// scan of everything is kept pending in the settings, which the crawler,
// started again, runs once the lock goes.
TEST_F(ServerOperations, AShareScanDuringAnotherProgramsHoldIsKeptAsAFullScan) {
    provider->start_crawler(true);
    const int64_t path_id = first_path_id();
    int started = 1;
    for (const auto shape : {kr_test::outside_hold::write, kr_test::outside_hold::exclusive}) {
        SCOPED_TRACE(shape);
        configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; });
        kr_test::outside_hold program(lib.db_path(), shape);
        EXPECT_TRUE(rescan_media_path(servers, path_id));
        EXPECT_FALSE(configuration::get()->general.full_scan_completed);
        EXPECT_EQ(counts.started.load(), ++started);
        EXPECT_TRUE(provider->crawler().running());
    }
    // Without the hold the share itself is marked, and a number that names
    // no share is nothing to do.
    configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; });
    EXPECT_TRUE(rescan_media_path(servers, path_id));
    EXPECT_TRUE(lib.media_paths().at(0).dirty);
    EXPECT_TRUE(rescan_media_path(servers, 987654));
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
}

TEST_F(ServerOperations, ClearingThumbnailsKeepsUserOnesAndForgetsMovieIds) {
    const int64_t sos = lib.rows.at("SOS");
    const int64_t queen = lib.rows.at("Dancing Queen");
    {
        media_database db;
        db.open(lib.db_path(), false, false);
        db.save_thumbnail(sos, false, "image/jpeg", "GEN", 3);
        db.save_thumbnail(queen, true, "image/jpeg", "USER", 4);
        media_item movie;
        db.get_media(lib.rows.at("Movie A"), movie);
        ASSERT_TRUE(db.update_media_field(movie, "MEDIA.MOVIEDB_ID", "m603"));
    }
    clear_thumbnails(false);
    EXPECT_EQ(thumbnail_of(sos), "");
    EXPECT_EQ(thumbnail_of(queen), "USER");
    EXPECT_EQ(row("Movie A").moviedb_id, "");
    clear_thumbnails(true);
    EXPECT_EQ(thumbnail_of(queen), "");
}

TEST_F(ServerOperations, SharesAreChangedWithTheCrawlerStopped) {
    provider->start_crawler(true);
    media_database db;
    db.open(lib.db_path(), false, false);
    std::vector<media_path> paths;
    db.get_media_paths(paths, false);
    media_path posted = paths[0];

    // The same shares: only the path row is stored; the scan state stays.
    posted.visible = false;
    EXPECT_TRUE(update_media_path(servers, posted));
    EXPECT_EQ(counts.started.load(), 2);
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
    std::vector<media_path> after;
    db.get_media_paths(after, false);
    EXPECT_FALSE(after[0].visible);

    // Another PATH text is refused without any change.
    media_path moved = after[0];
    moved.path = tmp.file("elsewhere/");
    moved.shares[0].enabled = false;
    EXPECT_FALSE(update_media_path(servers, moved));
    media_path unknown = after[0];
    unknown.id = 999999;
    EXPECT_FALSE(update_media_path(servers, unknown));
    unknown.id = -1;
    EXPECT_FALSE(update_media_path(servers, unknown));
    EXPECT_EQ(counts.started.load(), 2);

    // A share switched off goes with its rows; a new one is added.
    media_path changed = after[0];
    changed.shares[0].enabled = false;  // the music share
    media_share added;
    added.type = share_type_photo;
    added.enabled = true;
    added.folder = "More";
    changed.shares.push_back(added);
    EXPECT_TRUE(update_media_path(servers, changed));
    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    EXPECT_EQ(db.count_media_of_type(object_type_audio_track), 1) << "only the disabled path's track is left";
    std::vector<media_path> last;
    db.get_media_paths(last, false);
    ASSERT_EQ(last[0].shares.size(), 3u);
    EXPECT_EQ(last[0].shares.back().folder, "More");

    media_path fresh;
    fresh.path = tmp.file("new/");
    ASSERT_EQ(::mkdir(fresh.path.c_str(), 0700), 0);
    fresh.enabled = fresh.visible = true;
    fresh.shares = {added};
    fresh.shares[0].id = -1;
    EXPECT_EQ(add_media_path(servers, fresh), share_result::stored);
    EXPECT_GT(fresh.id, 0);
    EXPECT_EQ(counts.most.load(), 1);
    EXPECT_TRUE(provider->crawler().running());
}

// A share change is one transaction: when a later step of it fails (here a
// trigger refuses the second share's new folder), nothing of it stays: the
// share switched off before it keeps its rows, the path row is as it was,
// and so is the scan state.
TEST_F(ServerOperations, AShareChangeThatFailsHalfWayLeavesNothingOfIt) {
    provider->start_crawler(true);
    kr_test::outside_write(lib.db_path(),
                           "create trigger BOOM before insert on MEDIA_SHARE when NEW.FOLDER = 'Boom' "
                           "begin select raise(abort, 'refused'); end;");
    const media_path stored = lib.media_paths().at(0);
    media_path posted = stored;
    posted.visible = false;
    posted.shares[0].enabled = false;  // the music share, with its tracks
    posted.shares[1].folder = "Boom";
    EXPECT_FALSE(update_media_path(servers, posted));
    const media_path after = lib.media_paths().at(0);
    EXPECT_TRUE(after.visible);
    ASSERT_EQ(after.shares.size(), stored.shares.size());
    for (std::size_t i = 0; i < after.shares.size(); ++i) {
        EXPECT_EQ(after.shares[i].id, stored.shares[i].id);
        EXPECT_EQ(after.shares[i].folder, stored.shares[i].folder);
    }
    EXPECT_EQ(lib.read_row("SOS").title, "SOS");
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
    EXPECT_TRUE(provider->crawler().running());
}

// A new media path must name a folder the server can read that no stored
// path names yet, as the crawler would walk it; otherwise nothing is
// stored, and the sentence says why.
TEST_F(ServerOperations, NewSharesNameAReadableFolderThatIsNotSharedYet) {
    const std::string shared = tmp.path() + "lib/";  // stored by the fixture
    const std::string shared_without_slash = tmp.path() + "lib";
    ASSERT_EQ(::symlink(shared.c_str(), tmp.file("link").c_str()), 0);
    const auto share_of = [](int64_t type) {
        media_share s;
        s.type = type;
        s.enabled = true;
        return s;
    };
    tmp.write_file("a-file.txt", "x");
    const std::string fresh = tmp.path() + "fresh";
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    const std::string closed = tmp.path() + "closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0), 0);
    // Under a user namespace's root the folder still opens: that row then
    // is a folder like any other.
    DIR* probe = ::opendir(closed.c_str());
    const bool closed_opens = probe != nullptr;
    if (probe != nullptr) ::closedir(probe);

    const struct {
        std::string path;
        share_result result;
        std::string why;
    } cases[] = {
        {"/no/such/folder", share_result::not_a_folder, "There is no folder /no/such/folder"},
        {"music/rock", share_result::not_a_folder, "There is no folder music/rock"},
        {tmp.file("a-file.txt"), share_result::not_a_folder, "There is no folder " + tmp.file("a-file.txt")},
        {closed, closed_opens ? share_result::stored : share_result::not_readable,
         closed_opens ? "" : "The server may not read the folder " + closed},
        {shared, share_result::already_shared,
         shared + " is already shared: to change what it holds, change that share"},
        {shared_without_slash, share_result::already_shared,
         shared_without_slash + " is already shared: to change what it holds, change that share"},
        {tmp.file("link"), share_result::already_shared,
         tmp.file("link") + " is already shared as " + shared + ": to change what it holds, change that share"},
        {shared + "./", share_result::already_shared,
         shared + "./ is already shared as " + shared + ": to change what it holds, change that share"},
        {tmp.path() + "off", share_result::already_shared,  // switched off, still shared
         tmp.path() + "off is already shared: to change what it holds, change that share"},
        {fresh, share_result::stored, ""},
        {fresh + "/", share_result::already_shared,
         fresh + "/ is already shared: to change what it holds, change that share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ::mkdir((tmp.path() + "off").c_str(), 0700);
        const std::size_t before = lib.media_paths().size();
        media_path posted;
        posted.path = c.path;
        posted.enabled = posted.visible = true;
        posted.shares = {share_of(share_type_photo)};
        std::string why;
        EXPECT_EQ(add_media_path(servers, posted, &why), c.result);
        EXPECT_EQ(why, c.why);
        const std::vector<media_path> after = lib.media_paths();
        EXPECT_EQ(after.size(), before + (c.result == share_result::stored ? 1 : 0));
        if (c.result == share_result::stored) {
            EXPECT_EQ(after.back().path, c.path + "/");  // a folder as the library keeps it
            EXPECT_GT(posted.id, 0);
        }
    }

    // Many requests for one new folder at once store it once.
    const std::string again = tmp.path() + "again/";
    ASSERT_EQ(::mkdir(again.c_str(), 0700), 0);
    std::atomic<int> stored{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 8; ++i) {
        senders.emplace_back([&] {
            media_path posted;
            posted.path = again;
            posted.enabled = posted.visible = true;
            posted.shares = {share_of(share_type_music)};
            const share_result r = add_media_path(servers, posted);
            ++(r == share_result::stored ? stored : refused);
        });
    }
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(stored.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    int with_that_path = 0;
    for (const media_path& p : lib.media_paths()) with_that_path += p.path == again ? 1 : 0;
    EXPECT_EQ(with_that_path, 1);
}

TEST_F(ServerOperations, ThumbnailFromAnAddressReplacesOnlyWithARealPicture) {
    kr_test::fake_http_service web;
    web.set_answer("GET", "/big.jpg", {200, {{"Content-Type", "image/jpeg"}}, picture_bytes(800, 600)});
    web.set_answer("GET", "/small.png", {200, {{"Content-Type", "image/png"}}, picture_bytes(40, 30, ".png")});
    web.set_answer("GET", "/text", {200, {}, "no picture here"});
    web.set_answer("GET", "/huge", {200, {}, std::string(max_picture_download + 1, 'x')});

    const int64_t sos = lib.rows.at("SOS");
    {
        media_database db;
        db.open(lib.db_path(), false, false);
        db.save_thumbnail(sos, false, "image/jpeg", "OLD", 3);
    }
    for (const std::string& address :
         {web.url("/missing"), web.url("/text"), web.url("/huge"), std::string("file://") + lib.db_path(),
          std::string("ftp://127.0.0.1/x.jpg"), std::string(""), std::string("not an address")}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(set_thumbnail_from_url(servers, id_of("SOS"), address));
        EXPECT_EQ(thumbnail_of(sos), "OLD");
    }
    // An address a client on another host gave never reaches this computer.
    const std::size_t asked = web.requests().size();
    EXPECT_FALSE(set_thumbnail_from_url(servers, id_of("SOS"), web.url("/big.jpg"), target_scope::outside));
    EXPECT_EQ(thumbnail_of(sos), "OLD");
    EXPECT_EQ(web.requests().size(), asked);

    const int version = row("SOS").version;
    EXPECT_TRUE(set_thumbnail_from_url(servers, "M2$M0$C1$" + id_of("SOS"), web.url("/big.jpg")));
    const std::string stored = thumbnail_of(sos);
    std::unique_ptr<CkrImage> picture(LoadImageFromMemory(stored.data(), stored.size(), 0));
    ASSERT_TRUE(picture);
    // Decoded at a reduced scale no larger than 512 pixels, aspect kept.
    EXPECT_LE(std::max(picture->width, picture->height), 512);
    EXPECT_GE(picture->width, 256);
    EXPECT_EQ(picture->width * 3, picture->height * 4);
    EXPECT_EQ(picture->file_format, IFF_JPEG);
    EXPECT_GT(row("SOS").version, version);
    std::string mime;
    int64_t when = 0;
    media_database db;
    db.open(lib.db_path(), false, false);
    ASSERT_TRUE(db.get_thumbnail_info(sos, mime, when));
    EXPECT_EQ(mime, "image/jpeg");

    const int64_t album = new_container(object_type_music_album, "Arrival", true);
    EXPECT_TRUE(set_thumbnail_from_url(servers, "M2$M1$C" + std::to_string(album), web.url("/small.png")));
    const container c = read_container(album);
    EXPECT_EQ(c.mime_type, "image/png");
    EXPECT_TRUE(c.user_thumbnail);
    EXPECT_EQ(std::string(c.data.begin(), c.data.begin() + 4), "\x89PNG");

    // Ids that name no row of either kind change nothing.
    EXPECT_FALSE(set_thumbnail_from_url(servers, "S1", web.url("/big.jpg")));
    EXPECT_FALSE(set_thumbnail_from_url(servers, "C999999", web.url("/big.jpg")));
    servers.provider = nullptr;
    EXPECT_FALSE(set_thumbnail_from_url(servers, id_of("SOS"), web.url("/big.jpg")));
}

TEST_F(ServerOperations, ThumbnailFromAnotherObjectTakesOnlyRealPictureBytes) {
    const int64_t target = new_container(object_type_music_album, "Arrival", true);
    const int64_t source = new_container(object_type_music_album, "Other", false);
    const std::string target_id = "M2$M1$C" + std::to_string(target);

    // The other object has no picture: nothing changes.
    bare_request plain;
    EXPECT_FALSE(set_thumbnail_from_album(servers, plain.ctx, target_id, "M2$M1$C" + std::to_string(source)));
    EXPECT_EQ(container_bytes(target), "OLD");

    // A picture in the database is copied, also for a client that has the
    // other one cached (no 304 on the way).
    {
        media_database db;
        db.open(lib.db_path(), false, false);
        db.set_container_thumbnail(source, false, "image/jpeg", "NEWPIC", 6);
    }
    bare_request cached("Sun, 06 Nov 2095 08:49:37 GMT");
    EXPECT_TRUE(set_thumbnail_from_album(servers, cached.ctx, target_id, "M2$M1$C" + std::to_string(source)));
    container c = read_container(target);
    EXPECT_EQ(std::string(c.data.begin(), c.data.end()), "NEWPIC");
    EXPECT_TRUE(c.user_thumbnail);
    EXPECT_EQ(cached.request.get_header("if-modified-since"), "Sun, 06 Nov 2095 08:49:37 GMT");

    // Only a container takes another object's picture.
    EXPECT_FALSE(set_thumbnail_from_album(servers, plain.ctx, id_of("SOS"), "C" + std::to_string(source)));
    servers.provider = nullptr;
    EXPECT_FALSE(set_thumbnail_from_album(servers, plain.ctx, target_id, "M2$M1$C" + std::to_string(source)));
}

TEST_F(ServerOperations, DefaultThumbnailByTheKindOfTheId) {
    const int64_t album = new_container(object_type_music_album, "Arrival", true);
    const int version = read_container(album).version;
    bare_request plain;
    // The user's picture goes; the album's own is made again from its
    // tracks (these have no cover, so it stays without one).
    EXPECT_TRUE(restore_default_thumbnail(servers, plain.ctx, "M2$M1$C" + std::to_string(album)));
    container c = read_container(album);
    EXPECT_FALSE(c.user_thumbnail);
    EXPECT_FALSE(c.has_data);
    EXPECT_GT(c.version, version);

    // An item loses its own thumbnail; an item number that is also a
    // container row's leaves that container alone.
    const int64_t sos = lib.rows.at("SOS");
    {
        media_database db;
        db.open(lib.db_path(), false, false);
        db.save_thumbnail(sos, true, "image/jpeg", "USER", 4);
        db.insert_container(object_type_music_artist, "Namesake", "", sos);
        db.set_container_thumbnail(sos, true, "image/png", "KEEP", 4);
    }
    EXPECT_TRUE(restore_default_thumbnail(servers, plain.ctx, "M2$M0$" + id_of("SOS")));
    EXPECT_EQ(thumbnail_of(sos), "");
    EXPECT_EQ(container_bytes(sos), "KEEP");

    EXPECT_TRUE(restore_default_thumbnail(servers, plain.ctx, "C999999"));  // no row: nothing, still true
    servers.provider = nullptr;
    EXPECT_FALSE(restore_default_thumbnail(servers, plain.ctx, "C" + std::to_string(album)));
}

TEST_F(ServerOperations, MovieDatabaseIdsThroughTheClient) {
    const std::string movie = id_of("Movie A");
    const char* const key = "0123456789abcdef0123456789abcdef";
    const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
    kr_test::fake_http_service web;
    configuration::instance().update([&](config_values& v) { v.network.moviedb_address = web.url(""); });
    ::setenv("KORVELANDINE_MOVIEDB_API_KEY", key, 1);
    reset_moviedb_api_key();
    moviedb_reset_configuration();
    web.set_answer("GET", std::string("/3/configuration?api_key=") + key,
                   {200, json, R"({"images":{"secure_base_url":")" + web.url("/t/p/") + R"("}})"});
    web.set_answer("GET", std::string("/3/search/multi?api_key=") + key + "&query=Movie%20A&language=en-US",
                   {200, json, R"({"results":[{"id":603,"media_type":"movie"}]})"});
    web.set_answer("GET", std::string("/3/movie/603?api_key=") + key + "&language=en-US",
                   {200, json, R"({"id":603,"poster_path":"/poster.jpg"})"});
    web.set_answer("GET", "/t/p/w780/poster.jpg", {200, {}, picture_bytes(300, 450)});

    EXPECT_EQ(get_moviedb_id(movie, "en-US"), "m603");
    EXPECT_EQ(row("Movie A").moviedb_id, "m603");
    EXPECT_EQ(get_moviedb_id(movie, "en-US"), "m603");
    std::size_t searches = 0;
    for (const auto& r : web.requests()) searches += r.path == "/3/search/multi" ? 1 : 0;
    EXPECT_EQ(searches, 1u) << "the stored id is used";
    EXPECT_EQ(get_moviedb_id("999999", "en-US"), "");

    EXPECT_TRUE(set_moviedb_id(servers, movie, "movie", "603", -1, -1, "en-US"));
    EXPECT_FALSE(thumbnail_of(lib.rows.at("Movie A")).empty()) << "the poster became the thumbnail";
    EXPECT_TRUE(set_moviedb_id(servers, movie, "tv", "1399", 2, 5, "en-US"));
    EXPECT_EQ(row("Movie A").moviedb_id, "t1399s2e5");
    EXPECT_EQ(thumbnail_of(lib.rows.at("Movie A")), "") << "no poster: the user thumbnail goes";
    EXPECT_FALSE(set_moviedb_id(servers, movie, "movie", "603/../x", -1, -1, "en-US")) << "only decimal ids";
    EXPECT_FALSE(set_moviedb_id(servers, "999999", "movie", "1", -1, -1, "en-US"));

    ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
    reset_moviedb_api_key();
    moviedb_reset_configuration();
}

TEST_F(ServerOperations, LyricsKeptWithTheTrack) {
    media_item item;
    lyrics found;
    EXPECT_FALSE(get_lyrics(servers, id_of("SOS"), item, found));  // none kept, no download
    tmp.write_file("lib/music/ABBA/sos.txt", "Where are those happy days");
    EXPECT_TRUE(get_lyrics(servers, id_of("SOS"), item, found));
    EXPECT_EQ(str_utils::trim(found.text, '\n'), "Where are those happy days");
    EXPECT_EQ(item.title, "SOS");
    EXPECT_FALSE(found.modified);
}

TEST_F(ServerOperations, LyricsFromTheServiceSavedAsTheSettingSays) {
    kr_test::fake_http_service service;
    set_lyrics_service_url(service.url(""));
    service.set_answer("GET", "/apiv1.asmx/SearchLyricDirect?artist=abba&song=sos",
                       {200,
                        {{"Content-Type", "text/xml"}},
                        "<GetLyricResult><Lyric>Where are those happy days\nSo hard to find</Lyric></GetLyricResult>"});
    const std::string side = tmp.file("lib/music/ABBA/sos.txt");
    const struct {
        int mode;
        bool modified;  // left for the page to ask
        bool saved;
    } cases[] = {{save_lyrics_no, false, false}, {save_lyrics_confirm, true, false}, {save_lyrics_yes, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        configuration::instance().update([&](config_values& v) {
            v.general.download_lyrics = true;
            v.general.save_lyrics_mode = c.mode;
            v.general.save_lyrics_type = save_lyrics_txt;
        });
        media_item item;
        lyrics found;
        ASSERT_TRUE(get_lyrics(servers, id_of("SOS"), item, found));
        EXPECT_EQ(found.text, "Where are those happy days\nSo hard to find");
        EXPECT_EQ(found.origin, "ChartLyrics");
        EXPECT_EQ(found.modified, c.modified);
        struct stat st {};
        EXPECT_EQ(::stat(side.c_str(), &st) == 0, c.saved);
    }
    EXPECT_EQ(service.requests().size(), 3u);
    EXPECT_EQ(kr_test::temp_folder::read_file(side), "Where are those happy days\r\nSo hard to find");

    // Once saved, the track's own lyrics answer without asking the service.
    media_item item;
    lyrics kept;
    ASSERT_TRUE(get_lyrics(servers, id_of("SOS"), item, kept));
    EXPECT_EQ(kept.origin, "");
    EXPECT_FALSE(kept.modified);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(ServerOperations, PlaylistEntriesBecomeLibraryItems) {
    playlist list;
    ASSERT_TRUE(list.read_m3u(tmp.file("korvelandine/playlists/Mix.m3u")));
    media_database db;
    db.open(lib.db_path(), false, false);
    std::vector<media_item> items;
    playlist_to_media_items(list, db, items);
    // The missing file is skipped; the disabled path's track still has its row.
    EXPECT_EQ(kr_test::titles_of(items), (std::vector<std::string>{"Dancing Queen", "Hidden Song"}));
}

// Asked while another program holds the library exclusively, the video
// rescan answers while the lock still stands: its connection opens without
// waiting for the lock on the request's thread (the lock goes after most of
// a second unless the answer came first), and the rescanner waits for it on
// its own thread.
TEST_F(ServerOperations, AVideoRescanDuringAnotherProgramsHoldAnswersWithoutWaitingForTheLock) {
    static_assert(media_database::open_lock_wait_ms > 900, "an open that waits would outlast the hold");
    kr_test::outside_hold program(lib.db_path(), kr_test::outside_hold::exclusive);
    std::atomic<bool> answered{false};
    std::atomic<bool> let_go{false};
    std::thread holder([&] {
        kr_test::wait_until([&] { return answered.load(); }, 900);
        let_go = true;
        program.release();
    });
    EXPECT_TRUE(rescan_videos(servers));
    const bool while_held = !let_go;
    answered = true;
    holder.join();
    EXPECT_TRUE(while_held) << "the request waited for the lock";
    stop_video_rescan(servers);
}

TEST_F(ServerOperations, VideoRescanRunsInTheBackgroundOnceAtATime) {
    rescan_videos(servers);
    rescan_videos(servers);  // the first may still run: never two
    stop_video_rescan(servers);
    stop_video_rescan(servers);
    servers.provider = nullptr;
    rescan_videos(servers);  // without a provider: nothing
}
