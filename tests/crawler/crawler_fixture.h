#pragma once
// Shared fixture of the crawler, watcher, change notice and scanner tests: a
// temporary folder with a real media database, the shipped renderer
// profiles, a configuration file of its own, and makers of a small media
// library (tagged MP3s copied from one ffmpeg tone, JPEGs, a video).
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "crawler/media_crawler.h"
#include "library/media_database.h"
#include "media_types/file_type.h"
#include "sdk/configuration.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"

namespace kr_test {

class crawler_test : public temp_folder_test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml"));
        configuration::instance().load_from(tmp.file("korvelandine.xml"), true);
        configure([](config_values& v) { v.general.scan_background = false; });
        ASSERT_TRUE(db.open(db_path(), true, false));
    }
    void TearDown() override {
        // Stopped before the pointer is cleared: the status hook reads it
        // from the crawler's thread.
        if (crawler) {
            crawler->signal();
            crawler->waitfor();
        }
        crawler.reset();
        db.close();
        set_profiles(nullptr);
    }

    std::string db_path() const { return tmp.file("media.db"); }
    static void configure(const std::function<void(config_values&)>& change) {
        configuration::instance().update(change);
    }

    // --- the library ------------------------------------------------------

    // An MP3 at tmp/<rel> with an ID3v2 tag (copies of one ffmpeg tone).
    std::string mp3(const std::string& rel, const std::string& title, const std::string& artist = "Artist",
                    const std::string& album = "Album") {
        if (tone_.empty()) {
            const std::string made = make_tone(tmp.file("tone.mp3"), 0.3, "libmp3lame", {"-id3v2_version", "0"});
            tone_ = temp_folder::read_file(made);
            EXPECT_FALSE(tone_.empty());
        }
        const std::string path = tmp.write_file(rel, tone_);
        retag(path, title, artist, album);
        return path;
    }
    static void retag(const std::string& path, const std::string& title, const std::string& artist = "Artist",
                      const std::string& album = "Album") {
        TagLib::MPEG::File file(path.c_str(), false);
        ASSERT_TRUE(file.isValid()) << path;
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        tag->setTitle(TagLib::String(title, TagLib::String::UTF8));
        tag->setArtist(TagLib::String(artist, TagLib::String::UTF8));
        tag->setAlbum(TagLib::String(album, TagLib::String::UTF8));
        ASSERT_TRUE(file.save(TagLib::MPEG::File::ID3v2));
    }
    std::string jpeg(const std::string& rel) {
        if (picture_.empty()) picture_ = temp_folder::read_file(make_picture(tmp.file("pic.jpg"), 32, 24));
        return tmp.write_file(rel, picture_);
    }
    std::string video(const std::string& rel) {
        if (video_.empty()) video_ = temp_folder::read_file(make_video(tmp.file("clip.mp4"), video_spec()));
        return tmp.write_file(rel, video_);
    }
    // Moves the file's last write time by the seconds (a change a crawl sees
    // even within the same second).
    static void shift_mtime(const std::string& path, int seconds) {
        struct stat st;
        ASSERT_EQ(0, ::stat(path.c_str(), &st));
        struct utimbuf times {
            st.st_atime, st.st_mtime + seconds
        };
        ASSERT_EQ(0, ::utime(path.c_str(), &times));
    }

    // --- shares -----------------------------------------------------------

    // Stores a media path with one enabled share per type (1 photo, 2 music,
    // 3 video); the share ids land in share_ids in the same order.
    int64_t add_media_path(const std::string& folder, const std::vector<int64_t>& types, bool dirty = false) {
        media_path p;
        p.path = without_trailing_separator(folder);
        p.enabled = true;
        p.visible = true;
        p.dirty = dirty;
        for (int64_t t : types) {
            media_share s;
            s.type = t;
            s.enabled = true;
            p.shares.push_back(s);
        }
        EXPECT_TRUE(db.save_media_path(p, true));
        share_ids.clear();
        for (const media_share& s : p.shares) share_ids.push_back(s.id);
        return p.id;
    }

    void set_dirty(int64_t path_id, bool dirty) {
        db.connection().execDML("update MEDIA_PATH set DIRTY=" + std::string(dirty ? "1" : "0") +
                                " where ID=" + std::to_string(path_id));
    }
    bool dirty(int64_t path_id) {
        return scalar("select DIRTY from MEDIA_PATH where ID=" + std::to_string(path_id)) == 1;
    }

    // --- the crawler ------------------------------------------------------

    // A crawler with its connection open, not started yet.
    media_crawler& make_crawler(bool startup = false, utc_clock clock = utc_clock()) {
        media_crawler_hooks hooks;
        hooks.notify_change = [this] { ++notifies; };
        hooks.write_status_file = [this] {
            ++status_writes;
            // What the status file says at the end of a crawl: idle, and
            // whether the full scan is saved as completed.
            if (crawler && crawler->is_idle())
                idle_status_scan_completed = configuration::get()->general.full_scan_completed;
        };
        crawler = std::make_unique<media_crawler>(hooks, startup, std::move(clock));
        EXPECT_TRUE(crawler->database().open(db_path(), false, true));
        return *crawler;
    }
    media_crawler& start_crawler(bool startup = false) {
        make_crawler(startup).start();
        return *crawler;
    }
    // Starts a crawler and waits until its first crawl ended (and, with
    // watchers, until they watch).
    media_crawler& crawl(bool startup = false) {
        media_crawler& c = start_crawler(startup);
        EXPECT_TRUE(wait_until([&] { return c.is_idle() && c.watchers_ready(); }, 60000));
        return c;
    }
    // Stops the crawler; the milliseconds it took.
    int64_t stop_crawler() {
        const auto start = std::chrono::steady_clock::now();
        crawler->signal();
        crawler->waitfor();
        const auto took = std::chrono::steady_clock::now() - start;
        crawler.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    }

    // --- reading rows -----------------------------------------------------

    int64_t scalar(const std::string& sql) {
        CppSQLite3Query q = db.connection().execQuery(sql);
        return q.eof() ? -1 : q.getInt64Field(0, -1);
    }
    // The row of a full path, or a row with row_id -1.
    media_item row(const std::string& path) {
        media_item m;
        if (!db.find_media_by_path(path, -1, m)) m.row_id = -1;
        return m;
    }
    int64_t count_rows(const std::string& path) {
        return scalar("select count(*) from MEDIA where FILEPATH='" + media_folder_of(path) + "' and FILENAME='" +
                      path_file_name(path) + "'");
    }
    bool has_row(const std::string& path) { return count_rows(path) > 0; }
    int64_t media_count() { return scalar("select count(*) from MEDIA where ID<>1000"); }

    media_database db;
    std::unique_ptr<media_crawler> crawler;
    std::vector<int64_t> share_ids;
    std::atomic<int> notifies{0};
    std::atomic<int> status_writes{0};
    std::atomic<bool> idle_status_scan_completed{false};

private:
    std::string tone_, picture_, video_;
};

}  // namespace kr_test
