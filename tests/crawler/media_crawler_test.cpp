// The media crawler on a generated library in a real database: what a full
// crawl stores and skips, re-crawls of unchanged and changed trees, the
// safety of an emptied share root, pauses and stops.
#include "crawler/media_crawler.h"

#include <stdio.h>
#include <time.h>

#include <atomic>
#include <functional>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ffmpeg_library.h"
#include "sdk/object_type.h"
#include "sdk/thread_suspender.h"
#include "tests/crawler/crawler_fixture.h"
#include "tests/support/at_statement.h"
#include "tests/support/deletion_crash.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "utils/deletion_journal.h"
#include "utils/file_set_aside.h"
#include "utils/file_utils.h"

namespace {

using kr_test::wait_until;

class MediaCrawlerTest : public kr_test::crawler_test {
protected:
    // music/ (a music share), photos/ (a photo share), videos/ (a video
    // share), each its own media path.
    void make_library() {
        mp3("music/top.mp3", "Top");
        mp3("music/Band/Blue/one.mp3", "One", "Band", "Blue");
        mp3("music/Band/Blue/two.mp3", "Two", "Band", "Blue");
        mp3("music/Band/Red/three.mp3", "Three", "Band", "Red");
        mp3("music/Jazz/musicals/four.mp3", "Four");  // the root's name again below it
        mp3("music/Band/Blue/._one.mp3", "AppleDouble");
        mp3("music/Band/Blue/x._one.mp3", "Kept");
        mp3("music/skipped/hidden.mp3", "Hidden");
        tmp.write_file("music/skipped/.mediaignore", "");
        jpeg("music/Band/Blue/cover.jpg");
        jpeg("music/album artwork/art.jpg");
        tmp.write_file("music/notes.txt", "text");
        tmp.write_file("music/list.m3u", "#EXTM3U\n");
        tmp.write_file("music/Empty/readme.txt", "no media");

        jpeg("photos/2023/a.jpg");
        jpeg("photos/2023/trip/b.jpg");
        mp3("photos/2023/voice.mp3", "Voice");
        video("videos/clip.mp4");

        music_path = add_media_path(tmp.file("music"), {share_type_music});
        music_share = share_ids[0];
        add_media_path(tmp.file("photos"), {share_type_photo});
        photo_share = share_ids[0];
        add_media_path(tmp.file("videos"), {share_type_video});
        video_share = share_ids[0];
    }
    std::string music(const std::string& rel) { return tmp.file("music/" + rel); }
    int64_t id_of(const std::string& path) { return row(path).row_id; }

    int64_t music_path = -1, music_share = -1, photo_share = -1, video_share = -1;
};

TEST_F(MediaCrawlerTest, FullCrawlStoresTheLibrary) {
    make_library();
    kr_test::log_file log(log_debug);
    media_crawler& c = crawl();
    EXPECT_TRUE(c.is_idle());

    // Tracks, with folder rows on the way to them and none for the root.
    EXPECT_EQ(music_share, row(music("top.mp3")).parent_row_id);
    const media_item band = row(music("Band"));
    const media_item blue = row(music("Band/Blue"));
    EXPECT_EQ(object_type_storage_folder, band.type);
    EXPECT_EQ("Band", band.title);
    EXPECT_EQ(music_share, band.parent_row_id);
    EXPECT_EQ(band.row_id, blue.parent_row_id);
    EXPECT_EQ(blue.row_id, row(music("Band/Blue/one.mp3")).parent_row_id);
    EXPECT_EQ("One", row(music("Band/Blue/one.mp3")).title);
    EXPECT_EQ(object_type_audio_track, row(music("Band/Blue/two.mp3")).type);
    EXPECT_EQ(row(music("Jazz")).row_id, row(music("Jazz/musicals")).parent_row_id);
    EXPECT_EQ(music_share, row(music("Jazz")).parent_row_id);
    EXPECT_FALSE(has_row(tmp.file("music")));

    // Skipped: AppleDouble files, ignored folders, other kinds, playlists.
    EXPECT_FALSE(has_row(music("Band/Blue/._one.mp3")));
    EXPECT_TRUE(has_row(music("Band/Blue/x._one.mp3")));
    EXPECT_FALSE(has_row(music("skipped/hidden.mp3")));
    EXPECT_FALSE(has_row(music("skipped")));
    EXPECT_FALSE(has_row(music("Band/Blue/cover.jpg")));
    EXPECT_FALSE(has_row(music("album artwork/art.jpg")));
    EXPECT_FALSE(has_row(music("notes.txt")));
    EXPECT_FALSE(has_row(music("list.m3u")));
    EXPECT_FALSE(has_row(music("Empty")));

    // The photo share takes pictures only, the video share the video.
    EXPECT_EQ(object_type_picture, row(tmp.file("photos/2023/trip/b.jpg")).type);
    EXPECT_EQ(photo_share, row(tmp.file("photos/2023/a.jpg")).share_id);
    EXPECT_FALSE(has_row(tmp.file("photos/2023/voice.mp3")));
    const media_item clip = row(tmp.file("videos/clip.mp4"));
    EXPECT_EQ(object_type_video, clip.type);
    EXPECT_EQ(64, clip.width);

    // 5 folder rows and 6 tracks of music, 2 folder rows and 2 pictures, 1 video.
    EXPECT_EQ(16, media_count());
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
    // Saved before the crawler said it was idle.
    EXPECT_TRUE(idle_status_scan_completed.load());
    EXPECT_GE(notifies.load(), 1);
    EXPECT_GE(status_writes.load(), 3);
    stop_crawler();
    EXPECT_TRUE(log.contains("Starting initial full scan"));
    EXPECT_TRUE(log.contains("Crawling completed"));
    EXPECT_TRUE(log.contains("Crawler skipping path " + music("skipped") + " because of ignore file"));
    EXPECT_TRUE(
        log.contains("Crawler report for " + music("Band/Blue") + ": Untouched=0, Added=3, Updated=0, Deleted=0"));
}

TEST_F(MediaCrawlerTest, RecrawlKeepsRowsAndFollowsChanges) {
    make_library();
    crawl();
    stop_crawler();
    const int64_t one = id_of(music("Band/Blue/one.mp3"));
    const int64_t total = media_count();
    db.update_media_field(row(music("Band/Blue/one.mp3")), "MOVIEDB_ID", "tt42");

    // Nothing changed: nothing parsed, nothing notified.
    {
        kr_test::log_file log(log_verbose);
        notifies = 0;
        configure([](config_values& v) { v.general.full_scan_completed = false; });
        crawl();
        stop_crawler();
        EXPECT_TRUE(
            log.contains("Crawler report for " + music("Band/Blue") + ": Untouched=3, Added=0, Updated=0, Deleted=0"));
        EXPECT_EQ(0, notifies.load());
        EXPECT_EQ(total, media_count());
    }

    // A changed tag with a new write time is read again into the same row,
    // keeping what the parser does not own; the last file of Red goes, and
    // with it the emptied folder rows; a duplicated row is cut back to one.
    retag(music("Band/Blue/one.mp3"), "One (remastered)", "Band", "Blue");
    shift_mtime(music("Band/Blue/one.mp3"), 10);
    ASSERT_EQ(0, ::remove(music("Band/Red/three.mp3").c_str()));
    media_item dup = row(music("top.mp3"));
    dup.row_id = -1;
    ASSERT_TRUE(db.insert_media(dup, music_share));
    ASSERT_EQ(2, count_rows(music("top.mp3")));
    const int64_t top = id_of(music("top.mp3"));

    configure([](config_values& v) { v.general.full_scan_completed = false; });
    notifies = 0;
    crawl();
    const media_item changed = row(music("Band/Blue/one.mp3"));
    EXPECT_EQ(one, changed.row_id);
    EXPECT_EQ("One (remastered)", changed.title);
    EXPECT_EQ("tt42", changed.moviedb_id);
    EXPECT_FALSE(has_row(music("Band/Red/three.mp3")));
    EXPECT_FALSE(has_row(music("Band/Red")));
    EXPECT_TRUE(has_row(music("Band")));
    EXPECT_EQ(1, count_rows(music("top.mp3")));
    EXPECT_EQ(top, id_of(music("top.mp3")));
    EXPECT_GE(notifies.load(), 2);
}

// Names of the aside form that this server never recorded making are a
// person's files like any other (no media kind takes them): neither the
// first crawl nor a rescan removes or renames one, whatever the library
// lists beside it; nor is another server's aside file in a shared folder
// touched while its deletion is under way.
TEST_F(MediaCrawlerTest, APersonsFilesOfTheAsideFormAreNeverTouched) {
    make_library();
    mp3("music/keep.mp3", "Keep");
    mp3("music/gone.mp3", "Gone");
    const std::vector<std::string> persons = {
        ".keep.mp3.korvelandine-delete-Qw3rty",   // beside a listed keep.mp3
        ".notes.txt.korvelandine-delete-abcdef",  // of a file no media kind takes
        ".mine.mp3.korvelandine-delete-Mn0pQr",   // of no file at all
        ".gone.mp3.korvelandine-delete-Pp0Oo9",   // of a listed file that is gone
    };
    for (const std::string& name : persons) tmp.write_file("music/" + name, "a person's " + name);
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "the first crawl" : "a rescan");
        if (!first) {
            ASSERT_EQ(::unlink(music("gone.mp3").c_str()), 0);
            configure([](config_values& v) { v.general.full_scan_completed = false; });
        }
        // Another server sharing the folder deletes one.mp3 meanwhile.
        deletion_journal other_server(tmp.file("other-deletions/"));
        file_set_aside theirs(music("Band/Blue/one.mp3"), other_server);
        if (!first) {
            ASSERT_EQ(theirs.move_aside(), 0);
        }
        crawl();
        stop_crawler();
        for (const std::string& name : persons) {
            EXPECT_EQ(kr_test::temp_folder::read_file(music(name)), "a person's " + name) << name;
        }
        EXPECT_TRUE(has_row(music("keep.mp3")));
        EXPECT_EQ(has_row(music("gone.mp3")), first);
        EXPECT_FALSE(file_exists(music("mine.mp3")));
        EXPECT_FALSE(file_exists(music("gone.mp3")) && !first);
        if (!first) {
            EXPECT_TRUE(file_exists(theirs.aside_path()));
            EXPECT_EQ(theirs.remove(), 0);
            EXPECT_FALSE(has_row(music("Band/Blue/one.mp3")));
        }
    }
}

// What a run that ended between the steps of a deletion left aside, as its
// journal records it, the crawl settles: put back and listed where the
// rows still list it (not committed), removed where they are gone
// (committed). A deletion still under way in this process is left to it,
// its rows too.
TEST_F(MediaCrawlerTest, FilesADeletionLeftAsideAreSettledAsRecorded) {
    kr_test::log_file log(log_verbose);  // (its folder is the data folder from here on)
    make_library();
    crawl();
    stop_crawler();
    const std::string journals = deletion_journal::folder_of(configuration::instance().app_data_folder());
    const std::string one = music("Band/Blue/one.mp3");
    const std::string two = music("Band/Blue/two.mp3");
    std::string one_aside, two_aside;
    {
        // A run killed with both aside: one committed, one not.
        deletion_journal killed(journals);
        one_aside = kr_test::crash_after_rename(killed, one).aside_path();
        ASSERT_TRUE(db.delete_media(row(one)));
        two_aside = kr_test::crash_after_rename(killed, two, "q1W2e3").aside_path();
    }
    const int64_t two_id = id_of(two);
    // This run takes the ended run's records over (at its start: here the
    // share's folder was not there to settle them then).
    deletion_journal& journal = deletion_journal::of(journals);
    ASSERT_EQ(journal.take_leftovers().size(), 2u);
    // Under way in this run.
    const int64_t top_id = id_of(music("top.mp3"));
    file_set_aside top(music("top.mp3"), journal);
    ASSERT_EQ(top.move_aside(), 0);

    configure([](config_values& v) { v.general.full_scan_completed = false; });
    crawl();
    stop_crawler();
    EXPECT_EQ(kr_test::temp_folder::entries(music("Band/Blue")),
              (std::vector<std::string>{"._one.mp3", "cover.jpg", "two.mp3", "x._one.mp3"}));
    EXPECT_FALSE(has_row(one));
    EXPECT_EQ(id_of(two), two_id);
    EXPECT_TRUE(log.contains("Put " + two + " back: its deletion did not complete"));
    EXPECT_TRUE(log.contains("Removed " + one_aside + ", left by a deletion that did not complete"));
    EXPECT_TRUE(
        log.contains("Crawler report for " + music("Band/Blue") + ": Untouched=2, Added=0, Updated=0, Deleted=0"));
    EXPECT_EQ(journal.leftovers(), 0u);
    EXPECT_TRUE(file_exists(top.aside_path()));
    EXPECT_EQ(id_of(music("top.mp3")), top_id);
    EXPECT_EQ(top.put_back(), 0);
}

TEST_F(MediaCrawlerTest, DirtyPathsOnlyAndMissingFoldersKeepTheirRows) {
    make_library();
    crawl();
    stop_crawler();
    const int64_t total = media_count();

    // A completed full scan: the next start crawls only dirty paths.
    mp3("music/new.mp3", "New");
    mp3("photos/2023/skipped-by-dirty.mp3", "x");
    jpeg("photos/2023/new.jpg");
    set_dirty(music_path, true);
    crawl();
    stop_crawler();
    EXPECT_TRUE(has_row(music("new.mp3")));
    EXPECT_FALSE(has_row(tmp.file("photos/2023/new.jpg")));
    EXPECT_FALSE(dirty(music_path));

    // A media folder that is gone keeps its rows and becomes dirty; the
    // full scan still counts as completed.
    ASSERT_EQ(0, ::rename(tmp.file("music").c_str(), tmp.file("music.away").c_str()));
    configure([](config_values& v) { v.general.full_scan_completed = false; });
    crawl();
    stop_crawler();
    EXPECT_EQ(total + 2, media_count());  // new.mp3, and new.jpg of the full crawl
    EXPECT_TRUE(has_row(music("Band/Blue/one.mp3")));
    EXPECT_TRUE(dirty(music_path));
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);

    // Back again: the dirty path is crawled at the next start.
    ASSERT_EQ(0, ::rename(tmp.file("music.away").c_str(), tmp.file("music").c_str()));
    ASSERT_EQ(0, ::remove(music("new.mp3").c_str()));
    crawl();
    EXPECT_FALSE(has_row(music("new.mp3")));
    EXPECT_FALSE(dirty(music_path));
}

TEST_F(MediaCrawlerTest, EmptiedShareRootIsTreatedAsUnavailable) {
    make_library();
    crawl();
    stop_crawler();
    const int64_t total = media_count();
    // The mount point of an unmounted disk: the folder exists, and is empty.
    ASSERT_EQ(0, ::rename(tmp.file("music").c_str(), tmp.file("music.disk").c_str()));
    ASSERT_TRUE(create_folder(tmp.file("music")));
    configure([](config_values& v) { v.general.full_scan_completed = false; });
    crawl();
    EXPECT_EQ(total, media_count());
    EXPECT_TRUE(dirty(music_path));
}

TEST_F(MediaCrawlerTest, PauseHoldsTheCrawlerAndItResumes) {
    make_library();
    pt::datetime now = pt::now(true);
    thread_suspender suspender([&] { return now; });
    media_crawler& c = make_crawler();
    suspender.set_target(&c, "media_crawler");
    suspender.request_pause(1000);
    suspender.step();
    ASSERT_TRUE(c.is_suspended());
    c.start();

    // Held at its first entry: the crawl does not end while the pause lasts.
    EXPECT_FALSE(wait_until([&] { return c.is_idle(); }, 300));
    now += 1100;
    suspender.step();
    EXPECT_FALSE(c.is_suspended());
    EXPECT_TRUE(wait_until([&] { return c.is_idle(); }, 60000));
    EXPECT_TRUE(has_row(music("Band/Blue/two.mp3")));
    suspender.set_target(nullptr, "");
}

TEST_F(MediaCrawlerTest, DailyScanRunsAtItsHour) {
    make_library();
    crawl();
    stop_crawler();
    // The next full hour of local time, on a clock the test moves.
    const pt::datetime start = pt::now(true);
    const time_t t = datetime_to_time_t(start);
    struct tm local;
    localtime_r(&t, &local);
    const int hour = (local.tm_hour + 1) % 24;
    configure([hour](config_values& v) {
        v.general.scan_scheduled = true;
        v.general.scan_time = hour;
    });
    std::atomic<int64_t> offset{0};
    media_crawler& c = make_crawler(false, [&] { return start + offset.load(); });
    c.start();
    ASSERT_TRUE(wait_until([&] { return c.is_idle(); }, 60000));
    const int writes = status_writes.load();

    // A file no watcher reports: only the daily full crawl finds it.
    mp3("music/daily.mp3", "Daily");
    EXPECT_FALSE(has_row(music("daily.mp3")));
    offset = (3600 + 1) * 1000LL;
    EXPECT_TRUE(wait_until([&] { return has_row(music("daily.mp3")) && c.is_idle(); }));
    // Once: one crawl writes the status file twice.
    EXPECT_TRUE(wait_until([&] { return status_writes.load() == writes + 2; }));
    EXPECT_FALSE(wait_until([&] { return status_writes.load() > writes + 2; }, 300));
}

TEST_F(MediaCrawlerTest, StopsPromptlyInEveryState) {
    make_library();
    set_dirty(music_path, true);

    // While held by the suspender, in the middle of the first crawl: the
    // folder in progress is rolled back, the scan is not complete and
    // DIRTY stays.
    {
        pt::datetime now = pt::now(true);
        thread_suspender suspender([&] { return now; });
        media_crawler& c = make_crawler();
        suspender.set_target(&c, "media_crawler");
        suspender.request_pause(1000);
        suspender.step();
        c.start();
        EXPECT_FALSE(wait_until([&] { return c.is_idle(); }, 200));
        suspender.set_target(nullptr, "");
        EXPECT_LT(stop_crawler(), 3000);
        EXPECT_FALSE(configuration::get()->general.full_scan_completed);
        EXPECT_TRUE(dirty(music_path));
    }
    // Idle, with watchers on every share.
    configure([](config_values& v) { v.general.scan_background = true; });
    media_crawler& c = crawl();
    EXPECT_EQ(3, c.watcher_count());
    EXPECT_LT(stop_crawler(), 3000);
    // In the middle of a crawl, never held.
    configure([](config_values& v) { v.general.full_scan_completed = false; });
    media_crawler& busy = start_crawler();
    ASSERT_TRUE(wait_until([&] { return busy.watchers_ready(); }));
    EXPECT_LT(stop_crawler(), 3000);
    // Never started.
    media_crawler_hooks none;
    auto idle = std::make_unique<media_crawler>(none, false);
    idle.reset();
    // Beside another program's write lock, in the middle of a crawl: the
    // crawl's write waits for the lock (up to the busy time-out, a minute)
    // and so would the purge when its connection closes. The folder in
    // progress is crawled again.
    {
        configure([](config_values& v) { v.general.full_scan_completed = false; });
        kr_test::outside_hold writer(db_path(), kr_test::outside_hold::write);
        media_crawler& held = start_crawler();
        EXPECT_FALSE(wait_until([&] { return held.is_idle(); }, 300));
        EXPECT_LT(stop_crawler(), 3000);
        EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    }
}

// A stop in the middle of a crawl ends it there, whatever the crawl is
// busy with (new files, or the rows of files that went away): the folder in
// progress is rolled back, the log says the crawl stopped, and the next
// start, which crawls the dirty paths only, finishes what it left.
TEST_F(MediaCrawlerTest, AStopInTheMiddleEndsTheCrawlAndTheNextStartFinishesIt) {
    const std::string track = kr_test::temp_folder::read_file(mp3("track.mp3", "Track"));
    const int tracks = 40;
    auto fill = [&](const std::string& share) {
        for (int i = 0; i < tracks; ++i) tmp.write_file(share + "/big/t" + std::to_string(i) + ".mp3", track);
    };
    auto rows_in = [&](const std::string& share) {
        return scalar("select count(*) from MEDIA where FILEPATH='" + media_folder_of(tmp.file(share + "/big/t0.mp3")) +
                      "'");
    };
    // What a stopped crawl leaves, and the start after it.
    auto check_stopped = [&](const kr_test::log_file& log, const std::string& share, int64_t path_id) {
        EXPECT_TRUE(log.contains("Crawling stopped"));
        EXPECT_FALSE(log.contains("Crawling completed for root folder " + tmp.file(share) + " "));
        EXPECT_FALSE(log.contains("Crawling completed ("));
        EXPECT_TRUE(dirty(path_id));
        crawler.reset();
        kr_test::log_file next;
        media_crawler& c = start_crawler(false);
        EXPECT_TRUE(wait_until([&] { return c.is_idle(); }, 60000));
        EXPECT_TRUE(next.contains("Checking dirty paths"));
        EXPECT_FALSE(dirty(path_id));
        stop_crawler();
        return rows_in(share);
    };
    configure([](config_values& v) {
        v.general.scan_startup = true;
        v.general.full_scan_completed = true;
    });

    // A full scan of new files, held by the suspender at its first entry
    // and stopped there.
    fill("held");
    const int64_t held = add_media_path(tmp.file("held"), {share_type_music});
    {
        kr_test::log_file log;
        pt::datetime now = pt::now(true);
        thread_suspender suspender([&] { return now; });
        media_crawler& c = make_crawler(true);
        suspender.set_target(&c, "media_crawler");
        suspender.request_pause(1000);
        suspender.step();
        c.start();
        ASSERT_TRUE(wait_until([&] { return log.contains("Crawling started for root folder " + tmp.file("held")); }));
        // Already marked for the next start while it crawls: a process
        // killed here would lose nothing either.
        EXPECT_TRUE(dirty(held));
        c.signal();
        suspender.set_target(nullptr, "");
        c.waitfor();
        EXPECT_EQ(0, rows_in("held"));
        EXPECT_EQ(tracks, check_stopped(log, "held", held));
    }

    // A full scan that deletes the rows of a folder whose files went away,
    // stopped at the tenth of them.
    fill("gone");
    const int64_t gone = add_media_path(tmp.file("gone"), {share_type_music});
    set_dirty(gone, true);
    crawl();
    stop_crawler();
    ASSERT_EQ(tracks, rows_in("gone"));
    for (int i = 0; i < tracks; ++i)
        ASSERT_EQ(0, ::remove(tmp.file("gone/big/t" + std::to_string(i) + ".mp3").c_str()));
    {
        kr_test::log_file log;
        kr_test::at_statement tenth("delete from MEDIA where ID=?;", 10, [&] { crawler->signal(); });
        media_crawler& c = make_crawler(true);
        c.start();
        c.waitfor();  // the tenth delete signals it
        EXPECT_TRUE(tenth.ran());
        EXPECT_EQ(tracks, rows_in("gone"));
        EXPECT_EQ(0, check_stopped(log, "gone", gone));
    }
    EXPECT_EQ(tracks, rows_in("held"));
}

// Which changes of the settings a running crawler must be restarted for:
// those it or its watchers read, and no others.
TEST(MediaCrawlerSettings, OnlyWhatTheCrawlerReadsCounts) {
    const config_values base;
    const struct {
        const char* what;
        std::function<void(config_values&)> change;
        bool counts;
    } cases[] = {
        {"nothing", [](config_values&) {}, false},
        {"scan_background", [](config_values& v) { v.general.scan_background = !v.general.scan_background; }, true},
        {"scan_scheduled", [](config_values& v) { v.general.scan_scheduled = !v.general.scan_scheduled; }, true},
        {"scan_time without a daily scan", [](config_values& v) { v.general.scan_time = 7; }, false},
        {"ignored_paths", [](config_values& v) { v.general.ignored_paths.push_back("Extras"); }, true},
        {"ignored_files", [](config_values& v) { v.general.ignored_files = {"*.part"}; }, true},
        {"artist_thumbnail_type", [](config_values& v) { v.general.artist_thumbnail_type = artist_thumbnail_montage; },
         true},
        {"scan_startup", [](config_values& v) { v.general.scan_startup = !v.general.scan_startup; }, false},
        {"friendly_name", [](config_values& v) { v.general.friendly_name = "Living room"; }, false},
        {"navigation and access",
         [](config_values& v) {
             v.navigation.use_album_artist = !v.navigation.use_album_artist;
             v.navigation.mute_prefixes = {"the"};
             v.security.upnp_allowed_ips = {"10.0.0.0/8"};
             v.general.cache_thumbnails = !v.general.cache_thumbnails;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config_values changed = base;
        c.change(changed);
        EXPECT_EQ(media_crawler::settings_changed(base, changed), c.counts);
        EXPECT_EQ(media_crawler::settings_changed(changed, base), c.counts);
    }
    config_values daily = base;
    daily.general.scan_scheduled = true;
    config_values later = daily;
    later.general.scan_time = 7;
    EXPECT_TRUE(media_crawler::settings_changed(daily, later)) << "the hour of a daily scan";
}

// The crawl's video probes loaded FFmpeg; once the crawl is over nothing
// holds it and the crawler closes it.
TEST_F(MediaCrawlerTest, FFmpegIsUnloadedWhenTheCrawlIsOver) {
    video("videos/clip.mp4");
    add_media_path(tmp.file("videos"), {share_type_video});
    // Read from /proc/self/maps: the crawler's thread may be closing the
    // libraries meanwhile, and the dynamic loader's own locking is not
    // visible to ThreadSanitizer.
    const std::string avformat = "/" + platform::ffmpeg_library::library_names().back() + ".";
    auto mapped = [&] { return tmp.read_file("/proc/self/maps").find(avformat) != std::string::npos; };
    crawl();
    EXPECT_EQ(64, row(tmp.file("videos/clip.mp4")).width);
    EXPECT_TRUE(wait_until([&] { return !mapped(); }));
    stop_crawler();

    // Part of the crawl: already done when the crawler says it is idle (the
    // status file's writer is called then), so that a stop that follows
    // does not wait for it.
    configure([](config_values& v) { v.general.full_scan_completed = false; });
    std::atomic<int> mapped_when_idle{-1};
    media_crawler_hooks hooks;
    hooks.write_status_file = [&] {
        if (crawler && crawler->is_idle() && mapped_when_idle < 0) mapped_when_idle = mapped() ? 1 : 0;
    };
    crawler = std::make_unique<media_crawler>(hooks, false);
    ASSERT_TRUE(crawler->database().open(db_path(), false, true));
    shift_mtime(tmp.file("videos/clip.mp4"), 5);  // probed again
    crawler->start();
    ASSERT_TRUE(wait_until([&] { return mapped_when_idle >= 0; }, 60000));
    EXPECT_EQ(0, mapped_when_idle.load());
    stop_crawler();
}

}  // namespace
