// Browse of one page (browse_children_page, read in SQL order with whole
// rows only for the window) against the whole list paged by write_result,
// as every Browse was answered before: the same Result, NumberReturned and
// TotalMatches, byte for byte, over a table of windows and profiles. On a
// folder with ties, containers among items, items a client cannot play,
// NULL and negative sort keys; and on the navigation levels (artists,
// albums, tracks, compilations, years, months, pictures, the console's
// views) of a library with a large album and a large month, paged through
// from end to end; and on the entries of playlist files, whose resolution
// is kept between pages for as long as the file, the library and the files
// of the page stay.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/media_database.h"
#include "library/media_database_pool.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "provider/playlist_listing.h"
#include "runtime/utc_clock.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "tests/provider/library_fixture.h"
#include "tests/support/at_statement.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "tests/support/temp_folder.h"
#include "upnp/soap_utils.h"
#include "upnp/upnp_exception.h"

namespace {

const char* const profiles_xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="audio/mpeg"><extension>mp3</extension><dlna_org.pn>MP3</dlna_org.pn></mime-type>
    <mime-type value="audio/flac"><extension>flac</extension></mime-type>
    <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
    <mime-type value="video/x-matroska"><extension>mkv</extension></mime-type>
  </profile>
  <profile name="nomkv"><detector field="User-Agent" value="NoMkv"/><remove mime-type="video/x-matroska"/></profile>
  <profile name="xbox"><detector field="User-Agent" value="Xbox"/></profile>
</profiles>
)";

// Browse as a client sends it (the page path, its outputs and the SOAP
// answer written as it is made) and the whole list paged by write_result
// (the path every Browse took before); the answers.
struct answers {
    argument_map page, whole;
    std::string soap;
    bool page_failed = false, whole_failed = false, soap_failed = false;
};
answers both(media_provider& provider, const std::string& profile, const std::string& id, int64_t start,
             int64_t count) {
    answers a;
    argument_map in{{"ObjectID", id},
                    {"ContainerID", id},
                    {"BrowseFlag", "BrowseDirectChildren"},
                    {"Filter", "*"},
                    {"StartingIndex", std::to_string(start)},
                    {"RequestedCount", std::to_string(count)}};
    try {
        provider.process_action(profile, "Browse", in, a.page);
    } catch (const std::exception&) {
        a.page_failed = true;
    }
    try {
        soap_answer answer("Browse", upnp_content_directory::type_text);
        provider.answer_action(profile, "Browse", in, answer);
        a.soap = answer.document();
    } catch (const std::exception&) {
        a.soap_failed = true;
    }
    try {
        std::vector<didl_object> list;
        int64_t s = start, c = count;
        provider.browse_children(profile, id, "", "*", s, c, list);
        provider.write_result(profile, list, "*", start, count, a.whole);
    } catch (const std::exception&) {
        a.whole_failed = true;
    }
    return a;
}

void expect_pages_equal_whole(media_provider& provider, const std::string& id, bool empty = false) {
    const std::vector<std::pair<int64_t, int64_t>> windows = {{0, 0},  {0, 1},  {0, 5},  {3, 4},   {5, 100},
                                                              {11, 2}, {12, 0}, {13, 1}, {40, 10}, {1, 0}};
    for (const std::string profile : {"generic", "nomkv", "xbox", "unknown"}) {
        for (const auto& w : windows) {
            const answers a = both(provider, profile, id, w.first, w.second);
            const std::string where =
                id + " " + profile + " start " + std::to_string(w.first) + " count " + std::to_string(w.second);
            EXPECT_EQ(a.page_failed, a.whole_failed) << where;
            EXPECT_EQ(a.page, a.whole) << where;
            EXPECT_EQ(a.soap_failed, a.page_failed) << where;
            if (!a.page_failed) {
                EXPECT_EQ(a.soap, soap_response_text("Browse", upnp_content_directory::type_text, a.page)) << where;
            }
            if (profile == "generic" && w.first == 0 && w.second == 0 && !a.page_failed) {
                EXPECT_EQ(a.page.at("TotalMatches") == "0", empty) << where;
            }
        }
    }
}

using kr_test::outside_write;

// Runs an action once, at the moment a connection opened while it lives
// starts a statement of the given text (kr_test::at_statement). Connections
// of the pool that were opened before are closed, so that the reader's is
// one of the new ones.
class before_statement {
public:
    before_statement(std::string sql, std::function<void()> action) : at_(std::move(sql), 1, std::move(action)) {
        media_database_pool::instance().clear();
    }
    ~before_statement() { media_database_pool::instance().clear(); }
    bool ran() const { return at_.ran(); }

private:
    kr_test::at_statement at_;
};

class FolderPaging : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        label_manager::set_folder_for_testing(tmp.file("no-languages"));
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles_xml)));
        ASSERT_TRUE(db.open(db_path(), true, false));
        media_path p;
        p.path = tmp.path() + "lib/";
        p.enabled = p.visible = true;
        media_share s;
        s.type = 2;
        s.enabled = true;
        p.shares.push_back(s);
        ASSERT_TRUE(db.save_media_path(p, true));
        share = p.shares[0].id;
        folder = add(share, object_type_storage_folder, "lib/music", "music", 0, 0);
        provider = std::make_unique<media_provider>(nullptr, db_path());
    }
    void TearDown() override {
        provider.reset();
        db.close();
        configuration::instance().set_values(saved_);
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
    }
    std::string db_path() const { return tmp.file("media.db"); }

    int64_t add(int64_t parent, int32_t type, const std::string& relative, const std::string& title, int album_index,
                int track_index, const std::string& audio_codec = "") {
        media_item m;
        m.set_path(tmp.path() + relative);
        m.type = type;
        m.title = title;
        m.album_index = album_index;
        m.track_index = track_index;
        m.audio_codec = audio_codec;
        m.file_size = 1000 + static_cast<int64_t>(relative.size());
        m.duration = track_index * 10;
        m.parent_row_id = parent;
        EXPECT_TRUE(db.insert_media(m, share));
        return m.row_id;
    }

    void expect_same(const std::string& id, bool empty = false) { expect_pages_equal_whole(*provider, id, empty); }

    config_values saved_;
    media_database db;
    int64_t share = -1;
    int64_t folder = -1;
    std::unique_ptr<media_provider> provider;
};

TEST_F(FolderPaging, PagesEqualTheWholeListPaged) {
    // Equal keys (album index, track index, title) in several rows, folders
    // and other containers among the items, items a client cannot play
    // (unknown extension, type 11, a matroska file for "nomkv"), a NULL
    // title, negative and NULL indexes.
    add(folder, object_type_audio_track, "lib/music/b1.mp3", "Same", 1, 2, "mp3");
    add(folder, object_type_storage_folder, "lib/music/zz", "zz", 0, 0);
    add(folder, object_type_audio_track, "lib/music/a1.mp3", "Same", 1, 2, "mp3");
    add(folder, object_type_audio_track, "lib/music/odd.xyz", "Odd", 0, 1);
    add(folder, object_type_video, "lib/music/clip.mkv", "Clip", 0, 0);
    add(folder, object_type_audio_item, "lib/music/item.mp3", "Item", 0, 0, "mp3");
    add(folder, object_type_music_album, "", "An album", 0, 0);
    add(folder, object_type_storage_folder, "lib/music/aa", "aa", 0, 0);
    add(folder, object_type_audio_track, "lib/music/c.flac", "Alpha", -1, 7, "flac");
    add(folder, object_type_picture, "lib/music/p.JPG", "Same", 1, 2);
    add(folder, object_type_audio_track, "lib/music/d.mp3", "", 0, 0, "mp3");
    const int64_t null_title = add(folder, object_type_audio_track, "lib/music/e.mp3", "Null", 0, 0, "mp3");
    const int64_t null_index = add(folder, object_type_audio_track, "lib/music/f.mp3", "Zeta", 3, 0, "mp3");
    for (int i = 0; i < 20; ++i) add(folder, object_type_audio_track, "lib/music/t.mp3", "Many", 2, 1, "mp3");
    db.connection().execDML("update MEDIA set TITLE=NULL where ID=" + std::to_string(null_title));
    db.connection().execDML("update MEDIA set ALBUM_INDEX=NULL where ID=" + std::to_string(null_index));

    expect_same("M2$M3$" + std::to_string(folder));
    // ... and these pages were read as pages (a total of their own), not
    // through the whole list.
    std::vector<didl_object> page;
    int64_t start = 3, count = 4, total = -1;
    provider->browse_children_page("generic", "M2$M3$" + std::to_string(folder), "", "*", start, count, page, total);
    EXPECT_EQ(total, 31);
    EXPECT_EQ(page.size(), 4u);
    // Through a collapsed node and with the id's trailing separator.
    expect_same("M2$Z3$" + std::to_string(folder) + "$");
    // An empty folder and a row that is no folder.
    expect_same("M2$M3$" + std::to_string(add(folder, object_type_storage_folder, "lib/music/empty", "e", 0, 0)), true);
    expect_same("M2$M3$" + std::to_string(null_index), true);
}

// A folder's listing is kept between pages on the pooled connection: a
// change of the library (another connection's commit) or of the loaded
// profiles is seen by the next page.
TEST_F(FolderPaging, KeptListingsFollowTheLibraryAndTheProfiles) {
    for (int i = 0; i < 6; ++i) add(folder, object_type_audio_track, "lib/music/t.mp3", "T", 0, i, "mp3");
    const int64_t clip = add(folder, object_type_video, "lib/music/clip.mkv", "Clip", 0, 9);
    const std::string id = "M2$M3$" + std::to_string(folder);
    auto page = [&](const std::string& profile, int64_t start, int64_t count) {
        std::vector<didl_object> list;
        int64_t s = start, c = count, total = -1;
        provider->browse_children_page(profile, id, "", "*", s, c, list, total);
        std::vector<std::string> titles;
        for (const didl_object& o : list) titles.push_back(o.title + std::to_string(o.track_index));
        return std::make_pair(total, titles);
    };
    EXPECT_EQ(page("generic", 0, 2).first, 7);
    EXPECT_EQ(page("generic", 5, 5).second, (std::vector<std::string>{"T5", "Clip9"}));
    EXPECT_EQ(page("nomkv", 0, 0).first, 6);

    add(folder, object_type_audio_track, "lib/music/new.mp3", "New", 0, 7, "mp3");
    EXPECT_EQ(page("generic", 5, 5).second, (std::vector<std::string>{"T5", "New7", "Clip9"}));
    db.connection().execDML("delete from MEDIA where ID=" + std::to_string(clip));
    EXPECT_EQ(page("generic", 0, 0).first, 7);
    expect_same(id);

    // Profiles loaded anew, in which nothing plays matroska or MP3.
    const std::string reloaded = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles><profile name="generic" default="true">
  <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
</profile></profiles>
)";
    ASSERT_TRUE(load_profiles(tmp.write_file("reloaded.xml", reloaded)));
    EXPECT_EQ(page("generic", 0, 0).first, 0);
    expect_same(id, true);
}

// A change made by another program (not through this one's connections) is
// seen by the next page at once.
TEST_F(FolderPaging, KeptListingsFollowChangesOfOtherPrograms) {
    std::vector<int64_t> tracks;
    for (int i = 0; i < 10; ++i)
        tracks.push_back(add(folder, object_type_audio_track, "lib/music/t.mp3", "T", 0, i, "mp3"));
    const std::string id = "M2$M3$" + std::to_string(folder);
    auto total_of = [&] {
        std::vector<didl_object> list;
        int64_t start = 0, count = 3, total = -1;
        provider->browse_children_page("generic", id, "", "*", start, count, list, total);
        return total;
    };
    EXPECT_EQ(total_of(), 10);
    EXPECT_EQ(total_of(), 10);
    outside_write(db_path(), "delete from MEDIA where ID=" + std::to_string(tracks[4]) + ";");
    EXPECT_EQ(total_of(), 9);
    outside_write(db_path(),
                  "insert into MEDIA(SHARE_ID, PARENT_ID, TYPE, FILEPATH, FILENAME, TITLE) select SHARE_ID, "
                  "PARENT_ID, TYPE, FILEPATH, 'u.mp3', 'U' from MEDIA where ID=" +
                      std::to_string(tracks[0]) + ";");
    EXPECT_EQ(total_of(), 10);
    expect_same(id);
}

// A commit of another connection between the start of a reader's read
// transaction and its first read, or while it reads the page's rows: the page
// lists the rows of the reader's own snapshot, whole rows and total alike,
// and the next page those of the new state; nothing fails on the way.
TEST_F(FolderPaging, APageListsTheRowsOfItsOwnSnapshot) {
    struct moment {
        const char* name;
        const char* sql;
        int64_t total_then;
    };
    const moment moments[] = {
        {"before the first read", "begin deferred transaction;", 9},
        {"while the rows of the page are read", nullptr, 10},
    };
    // The statement that reads the whole rows of a page, 32 ids at a time.
    std::string rows_sql =
        "select ID, TYPE, FILENAME, FILESIZE, TITLE, DATE, ALBUM, TRACK_INDEX, GENRE, ARTIST, DURATION, WIDTH, HEIGHT, "
        "AUDIO_CODEC, AUDIO_BITRATE, NUM_CHANNELS, SAMPLE_RATE, BITS_PER_SAMPLE, VIDEO_CODEC, VIDEO_BITRATE, "
        "BITS_PER_PIXEL from MEDIA where ID in (?";
    for (int i = 1; i < 32; ++i) rows_sql += ",?";
    rows_sql += ");";
    for (const moment& m : moments) {
        SCOPED_TRACE(m.name);
        db.connection().execDML("delete from MEDIA where PARENT_ID=" + std::to_string(folder));
        std::vector<int64_t> tracks;
        for (int i = 0; i < 10; ++i)
            tracks.push_back(add(folder, object_type_audio_track, "lib/music/t.mp3", "T", 0, i, "mp3"));
        const std::string id = "M2$M3$" + std::to_string(folder);
        auto page = [&] {
            std::vector<didl_object> list;
            int64_t start = 0, count = 0, total = -1;
            provider->browse_children_page("generic", id, "", "*", start, count, list, total);
            return std::make_pair(total, list.size());
        };
        kr_test::log_file log;
        EXPECT_EQ(page(), std::make_pair(int64_t(10), std::size_t(10)));  // kept for the next pages
        {
            before_statement commit(m.sql != nullptr ? m.sql : rows_sql, [&] {
                db.connection().execDML("delete from MEDIA where ID=" + std::to_string(tracks[4]));
            });
            EXPECT_EQ(page(), std::make_pair(m.total_then, std::size_t(m.total_then)));
            EXPECT_TRUE(commit.ran());
        }
        EXPECT_EQ(page(), std::make_pair(int64_t(9), std::size_t(9)));
        EXPECT_EQ(log.count("[ERR]"), 0) << log.text();
    }
}

TEST_F(FolderPaging, RowsOfNoObjectTypeAnswerAsBefore) {
    add(folder, object_type_audio_track, "lib/music/a.mp3", "A", 0, 1, "mp3");
    const int64_t odd = add(folder, object_type_audio_track, "lib/music/b.mp3", "B", 0, 2, "mp3");
    for (const std::string type : {"NULL", "'text'", "0", "12"}) {
        db.connection().execDML("update MEDIA set TYPE=" + type + " where ID=" + std::to_string(odd));
        const answers a = both(*provider, "generic", "M2$M3$" + std::to_string(folder), 0, 0);
        EXPECT_EQ(a.page_failed, a.whole_failed) << type;
        EXPECT_EQ(a.page, a.whole) << type;
    }
}

TEST_F(FolderPaging, DisabledPathsListNothing) {
    add(folder, object_type_audio_track, "lib/music/a.mp3", "A", 0, 1, "mp3");
    db.connection().execDML("update MEDIA_PATH set ENABLED=0");
    const answers a = both(*provider, "generic", "M2$M3$" + std::to_string(folder), 0, 0);
    ASSERT_FALSE(a.page_failed);
    EXPECT_EQ(a.page, a.whole);
    EXPECT_EQ(a.page.at("TotalMatches"), "0");
}

// The navigation levels of the seeded library with more in it: an album of
// 230 tracks of ABBA (ties in track number and title, tracks of a kind no
// client plays), 150 pictures of June 2020 (ties in date and title), 60
// more artists. Containers are made on the fly: the first listing of a
// level makes the rows of all its values.
class LevelPaging : public kr_test::library_test {
protected:
    void SetUp() override {
        library_test::SetUp();
        ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
        const std::string music = tmp.path() + "lib/music/";
        const int64_t abba = lib.folder(music + "Big", lib.music_share, lib.music_share);
        for (int i = 0; i < 230; ++i) {
            const std::string name = "big" + std::to_string(i) + (i % 17 == 5 ? ".xyz" : ".mp3");
            lib.track(abba, music + "Big/" + name, "Song " + std::to_string(i % 40), "ABBA", "Big", "1980-01-01",
                      i % 9);
        }
        for (int i = 0; i < 60; ++i) {
            lib.track(abba, music + "Big/a" + std::to_string(i) + ".mp3", "One", "Artist " + std::to_string(i % 60),
                      "Only", "", 1);
        }
        const std::string photos = tmp.path() + "lib/photos/2020/";
        for (int i = 0; i < 150; ++i) {
            lib.picture(lib.y2020, photos + "p" + std::to_string(i) + (i % 23 == 3 ? ".gif" : ".jpg"),
                        "P " + std::to_string(i % 50), "2020-06-" + std::to_string(10 + i % 3), lib.photo_share);
        }
        lib.db.close();
        ASSERT_TRUE(load_profiles(tmp.write_file("level-profiles.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="audio/mpeg"><extension>mp3</extension><dlna_org.pn>MP3</dlna_org.pn></mime-type>
    <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
  </profile>
  <profile name="nomkv"><detector field="User-Agent" value="NoMkv"/><remove mime-type="image/jpeg"/></profile>
  <profile name="xbox"><detector field="User-Agent" value="Xbox"/></profile>
</profiles>
)")));
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    }

    // The child of `id` (whole list) titled `title`.
    std::string child(const std::string& id, const std::string& title, const std::string& profile = "") {
        std::vector<media_item> list;
        provider->list_children(profile, id, "", "", 0, 0, list);
        for (const media_item& m : list) {
            if (m.title == title) return m.id;
        }
        ADD_FAILURE() << "no child " << title << " below " << id;
        return "-1";
    }

    // The items of a DIDL-Lite document, without its root element ("" for
    // an empty root).
    static std::string didl_items(const std::string& didl) {
        const std::size_t open = didl.find('>');
        const std::size_t close = didl.rfind("</DIDL-Lite>");
        if (open == std::string::npos || close == std::string::npos || close < open) return "";
        const std::string items = didl.substr(open + 1, close - open - 1);
        return items.find_first_not_of(" \r\n") == std::string::npos ? std::string() : items;
    }
    // Pages of `size` from start to end, their items joined, equal the whole
    // list's; each page's TotalMatches is the whole list's length.
    void expect_paged_through(const std::string& profile, const std::string& id, int64_t size) {
        const answers all = both(*provider, profile, id, 0, 0);
        ASSERT_FALSE(all.page_failed || all.whole_failed) << id;
        const std::string total = all.whole.at("TotalMatches");
        std::string joined;
        for (int64_t start = 0; start < std::stoll(total) + size; start += size) {
            const answers a = both(*provider, profile, id, start, size);
            EXPECT_EQ(a.page.at("TotalMatches"), total) << id << " from " << start;
            joined += didl_items(a.page.at("Result"));
        }
        EXPECT_EQ(joined, didl_items(all.whole.at("Result"))) << id << " " << profile;
    }
};

TEST_F(LevelPaging, PagesOfEveryLevelEqualTheWholeList) {
    const std::string artists = "M2$M0";
    const std::string abba = child(artists, "ABBA");
    const std::string big = child(abba, "Big");
    const std::string year = child("M1$M0", "2020");
    const std::string june = child(year, "06");
    const std::string genre = child("5", "Pop", "xbox");
    const std::string unknown = child(artists, "unknown_artist");
    const std::vector<std::pair<std::string, bool>> ids = {
        // id, lists nothing
        {artists, false},
        {abba, false},
        {big, false},
        {child(abba, "Arrival"), false},
        {"M2$M1", false},
        {child("M2$M1", "Greatest Hits"), false},
        {"M1$M0", false},
        {year, false},
        {june, false},
        {unknown, false},
        {child(unknown, "unknown_album"), false},
        // The console's views: every song, genres and a genre's songs,
        // artists, albums (for other clients, media roots that list
        // nothing).
        {"4", true},
        {"5", true},
        {genre, true},
        {"6", true},
        {"7", true},
        // A container of another level, a row that does not exist, a level
        // beyond the node.
        {artists + "$C999999", true},
        {big + "$" + std::to_string(lib.rows["SOS"]) + "$1", true}};
    for (const auto& id : ids) expect_pages_equal_whole(*provider, id.first, id.second);
    for (const std::string profile : {"generic", "nomkv", "xbox"}) {
        for (const std::string& id : {artists, big, june, std::string("4"), std::string("7")}) {
            expect_paged_through(profile, id, 13);
        }
    }
    // The large levels were answered as pages: a total of their own.
    for (const auto& level : std::vector<std::pair<std::string, std::string>>{
             {"generic", big}, {"generic", june}, {"generic", artists}, {"xbox", "4"}, {"xbox", "7"}}) {
        std::vector<didl_object> page;
        int64_t start = 10, count = 3, total = -1;
        provider->browse_children_page(level.first, level.second, "", "*", start, count, page, total);
        EXPECT_EQ(std::to_string(total), both(*provider, level.first, level.second, 0, 0).whole.at("TotalMatches"))
            << level.second;
        EXPECT_EQ(page.size(), 3u) << level.second;
    }
}

// A page of a level whose listing is kept on the connection sees a change
// of the library at its next request.
TEST_F(LevelPaging, KeptLevelListingsFollowTheLibrary) {
    const std::string big = child(child("M2$M0", "ABBA"), "Big");
    auto total_of = [&](const std::string& id) {
        std::vector<didl_object> page;
        int64_t start = 0, count = 5, total = -1;
        provider->browse_children_page("generic", id, "", "*", start, count, page, total);
        return total;
    };
    EXPECT_EQ(total_of(big), 216);
    ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
    lib.track(lib.a_folder, tmp.path() + "lib/music/Big/new.mp3", "New", "ABBA", "Big", "1980-01-01", 3);
    EXPECT_EQ(total_of(big), 217);
    lib.db.connection().execDML("update MEDIA_PATH set ENABLED=0");
    EXPECT_EQ(total_of(big), 0);
    lib.db.close();
    // And a change by another program.
    outside_write(lib.db_path(), "update MEDIA_PATH set ENABLED=1;");
    EXPECT_EQ(total_of(big), 217);
}

// Counts the statements that connections opened while it lives start (the
// pool's older connections are closed, so that the provider's are new), and
// apart those whose text holds `marked`.
class statement_count {
public:
    explicit statement_count(std::string marked = "") : marked_(std::move(marked)) {
        current = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch));
        media_database_pool::instance().clear();
    }
    ~statement_count() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch));
        current = nullptr;
        media_database_pool::instance().clear();
    }
    statement_count(const statement_count&) = delete;
    statement_count& operator=(const statement_count&) = delete;
    // The statements started since the last call.
    int take() { return count_.exchange(0); }
    // The marked ones among them (taken apart).
    int take_marked() { return marked_count_.exchange(0); }

private:
    static int watch(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &started, nullptr);
        return SQLITE_OK;
    }
    static int started(unsigned, void*, void*, void* sql) {
        if (current == nullptr) return 0;
        ++current->count_;
        if (!current->marked_.empty() && std::strstr(static_cast<const char*>(sql), current->marked_.c_str())) {
            ++current->marked_count_;
        }
        return 0;
    }
    static inline statement_count* current = nullptr;
    const std::string marked_;
    std::atomic<int> count_{0};
    std::atomic<int> marked_count_{0};
};

// A container level is listed once (its values, each with its row) and
// kept: the next pages of any client read the rows of their window, not
// the level. A kept level follows every change it is made of: each change
// below is followed by pages equal to those of a provider that keeps
// nothing, and by what the change shows.
TEST_F(LevelPaging, KeptContainerLevelsAreReadOnceAndFollowEveryChange) {
    const std::string artists = "M2$M0";
    auto fresh_page = [&](int64_t start, int64_t count) {
        media_provider fresh(nullptr, lib.db_path());
        return both(fresh, "generic", artists, start, count).page;
    };
    // The titles and versions of the whole level as the web lists it.
    auto listed = [&](media_provider& p) {
        std::vector<media_item> list;
        p.list_children("", artists, "", "", 0, 0, list);
        std::vector<std::string> out;
        for (const media_item& m : list) out.push_back(m.title + " v" + std::to_string(m.version) + " " + m.id);
        return out;
    };
    auto titles = [&](int64_t start, int64_t count) {
        std::vector<didl_object> page;
        int64_t s = start, c = count, total = -1;
        provider->browse_children_page("generic", artists, "", "*", s, c, page, total);
        std::vector<std::string> out = {std::to_string(total)};
        for (const didl_object& o : page) out.push_back(o.title);
        return out;
    };
    ASSERT_EQ(titles(0, 3), (std::vector<std::string>{"64", "unknown_artist", "ABBA", "Artist 0"}));
    {
        // Read once: the next pages, of any client and the web's whole
        // listing, do not run the level's query again.
        statement_count statements("select distinct");
        EXPECT_EQ(titles(30, 2), (std::vector<std::string>{"64", "Artist 34", "Artist 35"}));
        both(*provider, "xbox", artists, 60, 10);
        listed(*provider);
        statements.take();
        EXPECT_EQ(statements.take_marked(), 0);
    }
    auto same_as_fresh = [&](const std::string& what) {
        for (const auto& w : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {0, 10}, {55, 10}}) {
            EXPECT_EQ(both(*provider, "generic", artists, w.first, w.second).page, fresh_page(w.first, w.second))
                << what << " from " << w.first;
        }
        media_provider fresh(nullptr, lib.db_path());
        EXPECT_EQ(listed(*provider), listed(fresh)) << what;
    };
    container abba;
    {
        media_database reader;
        ASSERT_TRUE(reader.open(lib.db_path(), false, false));
        ASSERT_TRUE(find_container_exact(reader, object_type_music_artist, "ABBA", "", abba));
    }
    struct change {
        std::string what;
        std::function<void()> make;
        std::vector<std::string> first_page;  // total and the titles of 0..3 after it
    };
    const std::vector<change> changes = {
        {"an artist added",
         [&] {
             ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
             lib.track(lib.a_folder, tmp.path() + "lib/music/Big/aaa.mp3", "New", "AAA", "New", "", 1);
             lib.db.close();
         },
         {"65", "unknown_artist", "AAA", "ABBA"}},
        {"an artist renamed by another program",
         [&] { outside_write(lib.db_path(), "update MEDIA set ARTIST='Aardvark' where ARTIST='AAA';"); },
         {"65", "unknown_artist", "Aardvark", "ABBA"}},
        {"the title articles changed",
         [&] { set_mute_prefixes({"Artist"}); },
         {"65", "unknown_artist", "Artist 0", "Artist 1"}},
        {"the articles back",
         [&] { set_mute_prefixes(saved_.navigation.mute_prefixes); },
         {"65", "unknown_artist", "Aardvark", "ABBA"}},
        {"an artist's row removed by another program",
         [&] { outside_write(lib.db_path(), "delete from CONTAINER where NAME='Aardvark';"); },
         {"65", "unknown_artist", "Aardvark", "ABBA"}},
        {"a thumbnail chosen for an artist (its version)",
         [&] {
             media_database writer;
             ASSERT_TRUE(writer.open(lib.db_path(), false, false));
             ASSERT_TRUE(writer.set_container_thumbnail(abba.id, true, "image/png", "png", 3));
         },
         {"65", "unknown_artist", "Aardvark", "ABBA"}},
        {"the compilations shown among the artists",
         [&] {
             config_values v = *configuration::get();
             v.navigation.show_compilations = false;
             configuration::instance().set_values(v);
         },
         {"67", "unknown_artist", "Aardvark", "ABBA"}},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        titles(0, 3);  // kept before the change
        c.make();
        EXPECT_EQ(titles(0, 3), c.first_page);
        same_as_fresh(c.what);
    }
    // The articles changed while the level is read: the listing is not kept
    // for the articles before.
    {
        media_database reader;
        ASSERT_TRUE(reader.open(lib.db_path(), false, false));
        const navigation_settings settings = navigation_settings::from(*configuration::get());
        const std::string level_sql =
            build_navigation_query(reader, object_id_path(artists), configuration::get()->navigation.tree(2)->nodes[0],
                                   settings)
                .sql;
        reader.close();
        outside_write(lib.db_path(), "update MEDIA set ARTIST='Aardvark' where ARTIST='Aardvark';");
        const before_statement meanwhile(level_sql, [] { set_mute_prefixes({"Artist"}); });
        EXPECT_EQ(titles(0, 3), (std::vector<std::string>{"67", "unknown_artist", "Artist 0", "Artist 1"}));
        EXPECT_TRUE(meanwhile.ran());
        set_mute_prefixes(saved_.navigation.mute_prefixes);
        same_as_fresh("the articles changed while the level was read");
    }
    // A new artist during another program's hold: not listed, on any page,
    // until the hold ends (nothing kept meanwhile).
    outside_write(lib.db_path(),
                  "insert into MEDIA(SHARE_ID, PARENT_ID, TYPE, FILEPATH, FILENAME, TITLE, ARTIST, ALBUM, COMPILATION, "
                  "VERSION) select SHARE_ID, PARENT_ID, TYPE, FILEPATH, 'held.mp3', 'Held', 'Aaa Held', 'Held', 0, 1 "
                  "from MEDIA where TITLE='SOS';");
    {
        kr_test::outside_hold program(lib.db_path(), kr_test::outside_hold::write);
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(titles(0, 3), (std::vector<std::string>{"67", "unknown_artist", "Aardvark", "ABBA"}));
            EXPECT_EQ(titles(66, 3), (std::vector<std::string>{"67", "Y"}));
        }
        same_as_fresh("during a hold");
    }
    EXPECT_EQ(titles(0, 3), (std::vector<std::string>{"68", "unknown_artist", "Aaa Held", "Aardvark"}));
    same_as_fresh("after the hold");
}

// The user's playlists over the seeded library, with profiles of their own
// ("nomkv" plays no matroska) and two paths with two rows each: the lower
// row of lib/music/dup.mp3 in the disabled path (the entry is not listed,
// though its other row is enabled), the lower row of "come.mp3" in the
// enabled one (listed, the other row being of the disabled path).
class PlaylistPaging : public kr_test::library_test {
protected:
    void SetUp() override {
        library_test::SetUp();
        ASSERT_TRUE(load_profiles(tmp.write_file("playlist-profiles.xml", profiles_xml)));
        lib_ = tmp.path() + "lib/";
        ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
        lib.track(lib.hidden_folder, lib_ + "music/dup.mp3", "Dup hidden", "D", "D", "", 1);
        lib.track(lib.music_share, lib_ + "music/dup.mp3", "Dup shown", "D", "D", "", 1);
        lib.track(lib.hidden_folder, lib_ + "music/The Beatles/come.mp3", "Come hidden", "B", "B", "", 1);
        lib.db.close();
        tmp.write_file("lib/norow.mp3", "no row");
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    }

    std::string playlist_file(const std::string& name) const {
        return tmp.file("korvelandine/playlists/" + name + ".m3u");
    }
    void write_playlist(const std::string& name, const std::vector<std::string>& entries) {
        std::string text = "#EXTM3U\r\n";
        for (const std::string& e : entries) text += "#EXTINF:10,A-T\r\n" + e + "\r\n";
        tmp.write_file("korvelandine/playlists/" + name + ".m3u", text);
    }
    // The entries of the playlist "Big": every kind of entry, some twice.
    std::vector<std::string> big_entries() const {
        std::vector<std::string> e = {
            lib_ + "music/ABBA/sos.mp3",
            lib_ + "video/notes.xyz",               // a file no client plays: left out
            tmp.path() + "off/music/Hidden/h.mp3",  // a disabled path
            lib_ + "gone.mp3",                      // no file
            lib_ + "norow.mp3",                     // no row
            lib_ + "music/ABBA/queen.mp3",
            lib_ + "music/ABBA/queen.mp3",
            lib_ + "music/ABBA",  // a folder
            lib_ + "video/b.mkv",
            lib_ + "photos/2020/may.jpg",
            "../../lib/music/Misc/mystery.mp3",  // relative to the playlists folder
            lib_ + "music/dup.mp3",
            lib_ + "music/The Beatles/come.mp3",
        };
        for (int i = 0; i < 40; ++i) e.push_back(lib_ + (i % 3 == 0 ? "video/b.mkv" : "music/Various/x.mp3"));
        return e;
    }
    // The id of a playlist, as the playlist level lists it.
    std::string playlist_id(const std::string& name) {
        std::vector<media_item> nodes;
        provider->list_children("", "M2", "", "", 0, 0, nodes);
        for (const media_item& node : nodes) {
            if (node.title != "node_playlist") continue;
            std::vector<media_item> lists;
            provider->list_children("", node.id, "", "", 0, 0, lists);
            for (const media_item& l : lists) {
                if (l.title == name) return l.id;
            }
        }
        ADD_FAILURE() << "no playlist " << name;
        return "-1";
    }
    // A page as browse_children_page answers it: the total (-1 when it
    // left the answer to the whole list) and the titles.
    std::pair<int64_t, std::vector<std::string>> page(const std::string& id, int64_t start, int64_t count,
                                                      const std::string& profile = "generic") {
        std::vector<didl_object> list;
        int64_t s = start, c = count, total = -1;
        provider->browse_children_page(profile, id, "", "*", s, c, list, total);
        std::vector<std::string> titles;
        for (const didl_object& o : list) titles.push_back(o.title);
        return {total, titles};
    }
    // A clock an hour ahead: every file counts as settled.
    void files_settled() {
        provider->set_clock([] { return pt::now(true) + 3600 * 1000; });
    }
    // A clock that stands where the test sets it (at first an hour ahead).
    void clock_set_by_test() {
        now_ = pt::now(true) + 3600 * 1000;
        provider->set_clock([this] { return now_.load(); });
    }
    // Tracks "<folder>/<t>.mp3" titled "F<folder> T<t>", with their files.
    void add_tracks(int folders, int tracks) {
        ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
        for (int f = 0; f < folders; ++f) {
            for (int t = 0; t < tracks; ++t) {
                lib.track(lib.a_folder, track_path(f, t), track_title(f, t), "M", "M", "", t);
            }
        }
        lib.db.close();
    }
    std::string track_path(int folder, int track) const {
        return lib_ + "many/" + std::to_string(folder) + "/" + std::to_string(track) + ".mp3";
    }
    static std::string track_title(int folder, int track) {
        return "F" + std::to_string(folder) + " T" + std::to_string(track);
    }
    // The walk of a client by pages of `size` from the start: the
    // TotalMatches of each page and the titles of all.
    std::pair<std::vector<int64_t>, std::vector<std::string>> walk(const std::string& id, int64_t size) {
        std::vector<int64_t> totals;
        std::vector<std::string> titles;
        for (int64_t start = 0;; start += size) {
            const auto p = page(id, start, size);
            totals.push_back(p.first);
            titles.insert(titles.end(), p.second.begin(), p.second.end());
            if (p.second.empty() || start + size >= p.first) break;
        }
        return {totals, titles};
    }

    std::string lib_;
    std::atomic<pt::datetime> now_{0};
};

TEST_F(PlaylistPaging, PagesEqualTheWholeListAndAreReadAsPages) {
    write_playlist("Big", big_entries());
    const std::string big = playlist_id("Big");
    for (const bool settled : {false, true}) {
        if (settled) files_settled();
        expect_pages_equal_whole(*provider, big);
        // Through the console's own id of the playlists.
        const std::string console = "F$" + big.substr(big.rfind('$') + 1);
        for (const auto& w : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {3, 4}, {40, 10}}) {
            const answers a = both(*provider, "xbox", console, w.first, w.second);
            EXPECT_FALSE(a.page_failed);
            EXPECT_EQ(a.page, a.whole) << w.first << " " << w.second;
            EXPECT_EQ(a.page.at("TotalMatches"), "47");
        }
    }
    // Answered as pages, with the whole list's totals: SOS, Dancing Queen
    // twice, Movie B 15 times (none for "nomkv"), May 1, Mystery, Come
    // Together and X Song 26 times.
    struct listing {
        std::string id;
        std::string profile;
        std::string total;
    };
    const listing listings[] = {{big, "generic", "47"},
                                {big, "nomkv", "32"},
                                {playlist_id("Mix"), "generic", "1"},
                                {playlist_id("Another"), "generic", "0"}};
    for (const listing& l : listings) {
        const auto p = page(l.id, 2, 3, l.profile);
        EXPECT_EQ(std::to_string(p.first), l.total) << l.id << " " << l.profile;
        EXPECT_EQ(both(*provider, l.profile, l.id, 0, 0).whole.at("TotalMatches"), l.total) << l.id;
    }
    EXPECT_EQ(page(big, 0, 7).second, (std::vector<std::string>{"SOS", "Dancing Queen", "Dancing Queen", "Movie B",
                                                                "May 1", "Mystery", "Come Together"}));
}

// The statements that look a playlist's entries up by path.
const char* const entry_lookup = "FILEPATH=?";

// A page of a playlist costs a page: the entries are looked up for the
// first one only, and the next pages (on other connections too) read their
// own rows.
TEST_F(PlaylistPaging, NextPagesDoNotResolveTheEntriesAgain) {
    std::vector<std::string> entries;
    for (int i = 0; i < 400; ++i) entries.push_back(lib_ + (i % 2 ? "music/ABBA/sos.mp3" : "music/Various/y.mp3"));
    write_playlist("Long", entries);
    const std::string id = playlist_id("Long");
    files_settled();
    statement_count statements(entry_lookup);
    EXPECT_EQ(page(id, 0, 10).first, 400);
    EXPECT_GT(statements.take_marked(), 0);
    statements.take();
    for (const int64_t start : {10, 200, 390, 0}) {
        const auto p = page(id, start, 10);
        EXPECT_EQ(p.first, 400);
        EXPECT_EQ(p.second.size(), 10u);
        EXPECT_LT(statements.take(), 40) << "page from " << start;
        EXPECT_EQ(statements.take_marked(), 0) << "page from " << start;
        media_database_pool::instance().clear();  // the next page on another connection
    }
}

// The first page costs about a statement per folder of the entries, not
// one per entry: the names of a folder are looked up together, each once.
TEST_F(PlaylistPaging, TheEntriesOfAFolderAreLookedUpTogether) {
    ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
    std::vector<std::string> entries;
    std::vector<std::string> titles;
    for (int f = 0; f < 20; ++f) {
        for (int t = 0; t < 20; ++t) {
            const std::string title = "F" + std::to_string(f) + " T" + std::to_string(t);
            lib.track(lib.a_folder, lib_ + "many/" + std::to_string(f) + "/" + std::to_string(t) + ".mp3", title, "M",
                      "M", "", t);
        }
    }
    lib.db.close();
    // Interleaved: each entry of another folder than the one before, some
    // named twice.
    for (int i = 0; i < 400; ++i) {
        const int f = i % 20, t = (i / 20) % 16;
        entries.push_back(lib_ + "many/" + std::to_string(f) + "/" + std::to_string(t) + ".mp3");
        titles.push_back("F" + std::to_string(f) + " T" + std::to_string(t));
    }
    write_playlist("Folders", entries);
    const std::string id = playlist_id("Folders");
    files_settled();
    statement_count statements(entry_lookup);
    const auto first = page(id, 0, 0);
    EXPECT_EQ(first.first, 400);
    EXPECT_EQ(first.second, titles);
    EXPECT_EQ(statements.take_marked(), 20);
    EXPECT_LT(statements.take(), 60);
}

// Entries are found by their folder and name as stored, byte for byte,
// whatever else the playlist holds: more names of one folder than one
// statement asks for, one name in two folders, names that differ only in
// case (and a file of that other name on disk), a path twice.
TEST_F(PlaylistPaging, EntriesAreFoundByTheirExactFolderAndName) {
    ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
    for (int t = 0; t < 40; ++t) {
        lib.track(lib.a_folder, lib_ + "music/Many/" + std::to_string(t) + ".mp3", "Many " + std::to_string(t), "M",
                  "M", "", t);
    }
    lib.track(lib.a_folder, lib_ + "music/Other/x.mp3", "Other X", "O", "O", "", 1);
    lib.db.close();
    tmp.write_file("lib/music/ABBA/SOS.mp3", "a file without a row");
    std::vector<std::string> entries;
    std::vector<std::string> titles;
    for (int t = 39; t >= 0; --t) {
        entries.push_back(lib_ + "music/Many/" + std::to_string(t) + ".mp3");
        titles.push_back("Many " + std::to_string(t));
        if (t % 10 == 0) {
            entries.push_back(lib_ + "music/Other/x.mp3");
            titles.push_back("Other X");
            entries.push_back(lib_ + "music/ABBA/SOS.mp3");
            entries.push_back(lib_ + "music/Various/x.mp3");
            titles.push_back("X Song");
            entries.push_back(lib_ + "music/abba/sos.mp3");
            entries.push_back(lib_ + "music/ABBA/sos.mp3");
            titles.push_back("SOS");
        }
    }
    write_playlist("Exact", entries);
    const std::string id = playlist_id("Exact");
    files_settled();
    EXPECT_EQ(page(id, 0, 0).second, titles);
    EXPECT_EQ(page(id, 38, 5).second, (std::vector<std::string>(titles.begin() + 38, titles.begin() + 43)));
    expect_pages_equal_whole(*provider, id);
}

// Clients paging through one playlist at once, each on its own connection:
// every page is the whole list's window.
TEST_F(PlaylistPaging, PagesOfClientsAtOnce) {
    std::vector<std::string> entries;
    for (int i = 0; i < 300; ++i) entries.push_back(lib_ + (i % 3 ? "music/ABBA/sos.mp3" : "video/b.mkv"));
    write_playlist("Long", entries);
    const std::string id = playlist_id("Long");
    files_settled();
    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            const bool mkv = c % 2 == 0;  // "nomkv" lists no Movie B
            const int64_t total = mkv ? 300 : 200;
            for (int64_t start = c; start < total; start += 37) {
                const auto p = page(id, start, 5, mkv ? "generic" : "nomkv");
                if (p.first != total || p.second.empty()) ++wrong;
                // Positions of the whole list: every third is Movie B.
                for (std::size_t i = 0; i < p.second.size(); ++i) {
                    const bool movie = mkv && (start + static_cast<int64_t>(i)) % 3 == 0;
                    if (p.second[i] != (movie ? "Movie B" : "SOS")) ++wrong;
                }
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A kept resolution is read anew after any change that can change it: the
// playlist file replaced or rewritten, the library changed (by this program
// or another), a file of the page removed from the disk while its row
// stays; and one that misses such a file is not kept, so that the file
// counts again once it is back.
TEST_F(PlaylistPaging, KeptEntriesFollowTheFileTheLibraryAndTheDisk) {
    write_playlist("Big", big_entries());
    const std::string id = playlist_id("Big");
    files_settled();
    const std::string file = playlist_file("Big");
    struct change {
        const char* name;
        std::function<void()> make;
        int64_t total;
    };
    std::vector<std::string> entries = big_entries();
    const change changes[] = {
        {"as it was", [] {}, 47},
        {"replaced by another file of the same size",
         [&] {
             std::swap(entries[0], entries[5]);  // SOS and Dancing Queen change places
             write_playlist("New", entries);
             ASSERT_EQ(std::rename(playlist_file("New").c_str(), file.c_str()), 0);
         },
         47},
        {"rewritten in place, same size, times set back",
         [&] {
             std::swap(entries[0], entries[5]);
             write_playlist("Big", entries);
             const timespec times[2] = {{978307200, 0}, {978307200, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
         },
         47},
        {"rewritten in place, one entry less",
         [&] {
             entries.erase(entries.begin());
             write_playlist("Big", entries);
         },
         46},
        {"a row deleted", [&] { outside_write(lib.db_path(), "delete from MEDIA where TITLE='Dancing Queen';"); }, 44},
        {"the media path disabled by another program",
         [&] { outside_write(lib.db_path(), "update MEDIA_PATH set ENABLED=0 where PATH like '%/lib/';"); }, 0},
        {"enabled again",
         [&] { outside_write(lib.db_path(), "update MEDIA_PATH set ENABLED=1 where PATH like '%/lib/';"); }, 44},
        {"a file of the page gone from the disk",
         [&] { ASSERT_EQ(std::remove((lib_ + "music/Misc/mystery.mp3").c_str()), 0); }, 43},
        {"back on the disk", [&] { tmp.write_file("lib/music/Misc/mystery.mp3", "back"); }, 44},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.name);
        c.make();
        // The first page after the change is the kept listing's.
        const answers first = both(*provider, "generic", id, 0, 5);
        EXPECT_EQ(first.page, first.whole);
        EXPECT_EQ(first.page.at("TotalMatches"), std::to_string(c.total));
        expect_pages_equal_whole(*provider, id, c.total == 0);
    }
}

// A playlist file that changed a moment ago may change again within the
// same tick of the file times: its entries are read at every page until it
// has settled.
TEST_F(PlaylistPaging, AFileJustWrittenIsReadAtEveryPage) {
    std::vector<std::string> entries = {lib_ + "music/ABBA/sos.mp3", lib_ + "music/Misc/mystery.mp3"};
    write_playlist("Two", entries);
    const std::string id = playlist_id("Two");
    EXPECT_EQ(page(id, 0, 0).second, (std::vector<std::string>{"SOS", "Mystery"}));
    std::swap(entries[0], entries[1]);  // the same size, written in place
    write_playlist("Two", entries);
    EXPECT_EQ(page(id, 0, 0).second, (std::vector<std::string>{"Mystery", "SOS"}));
}

// A file that goes while the listing is kept (a disk unplugged, a file
// removed while the crawler is held back): the page that shows its entry
// lists without it and replaces the kept listing, so that every later page
// agrees; a page from the start looks at the folders of the entries (at
// most once a second) and sees it before any page shows it. The walks
// after it list each entry once.
TEST_F(PlaylistPaging, AWalkAfterAFileWentAgreesWithTheDisk) {
    add_tracks(5, 10);
    std::vector<std::string> entries;
    std::vector<std::string> titles;
    for (int f = 0; f < 5; ++f) {
        for (int t = 0; t < 10; ++t) {
            entries.push_back(track_path(f, t));
            titles.push_back(track_title(f, t));
        }
    }
    write_playlist("Fifty", entries);
    const std::string id = playlist_id("Fifty");
    clock_set_by_test();
    EXPECT_EQ(walk(id, 10), std::make_pair(std::vector<int64_t>(5, 50), titles));

    // Gone before the next walk, which starts within the second: the page
    // that shows it sees it (the fourth), and the pages after it agree.
    ASSERT_EQ(std::remove(track_path(3, 5).c_str()), 0);
    std::vector<std::string> without = titles;
    without.erase(without.begin() + 35);
    EXPECT_EQ(walk(id, 10), std::make_pair(std::vector<int64_t>{50, 50, 50, 49, 49}, without));
    EXPECT_EQ(walk(id, 10), std::make_pair(std::vector<int64_t>(5, 49), without));
    expect_pages_equal_whole(*provider, id);

    // Gone a second or more after the last look at the folders: the walk
    // sees it from its first page.
    ASSERT_EQ(std::remove(track_path(1, 2).c_str()), 0);
    without.erase(without.begin() + 12);
    now_ += playlist_listing::sweep_interval_ms;
    EXPECT_EQ(walk(id, 10), std::make_pair(std::vector<int64_t>(5, 48), without));

    // Both back: listed again at once.
    tmp.write_file(track_path(1, 2).substr(tmp.path().size()), "back");
    tmp.write_file(track_path(3, 5).substr(tmp.path().size()), "back");
    EXPECT_EQ(walk(id, 10), std::make_pair(std::vector<int64_t>(5, 50), titles));
    expect_pages_equal_whole(*provider, id);
}

// An entry whose row stays while its file is missing (it went while the
// server was off, and nothing scanned since) is listed without, and the
// listing is kept: the next pages read their own rows and look at that
// one file again, and list it again once it is back.
TEST_F(PlaylistPaging, AMissingFileIsListedWithoutAndLookedAtAgain) {
    add_tracks(20, 20);
    std::vector<std::string> entries;
    for (int i = 0; i < 400; ++i) entries.push_back(track_path(i % 20, (i / 20) % 16));
    write_playlist("Folders", entries);
    const std::string id = playlist_id("Folders");
    ASSERT_EQ(std::remove(track_path(7, 3).c_str()), 0);  // entries 67, 387
    files_settled();
    statement_count statements(entry_lookup);
    EXPECT_EQ(page(id, 0, 10).first, 398);
    EXPECT_EQ(statements.take_marked(), 20);
    for (const int64_t start : {10, 200, 390, 0}) {
        const auto p = page(id, start, 10);
        EXPECT_EQ(p.first, 398) << "page from " << start;
        EXPECT_EQ(statements.take_marked(), 0) << "page from " << start;
    }
    expect_pages_equal_whole(*provider, id);
    tmp.write_file(track_path(7, 3).substr(tmp.path().size()), "back");
    statements.take_marked();
    EXPECT_EQ(page(id, 60, 10).second[7], track_title(7, 3));
    EXPECT_EQ(page(id, 0, 10).first, 400);
    EXPECT_EQ(statements.take_marked(), 0);
    expect_pages_equal_whole(*provider, id);
}

// The entries of a playlist file that changed within the last second are
// read at every page (two changes within one tick of the file system's
// clock may leave the file's times and size as they were).
TEST_F(PlaylistPaging, TheEntriesOfAFileThatJustChangedAreNotKept) {
    write_playlist("Two", {lib_ + "music/ABBA/sos.mp3", lib_ + "music/Misc/mystery.mp3"});
    const std::string id = playlist_id("Two");
    struct stat st {};
    ASSERT_EQ(::stat(playlist_file("Two").c_str(), &st), 0);
    const pt::datetime changed = time_t_to_datetime(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1000000;
    statement_count statements(entry_lookup);
    for (const pt::datetime after : {pt::datetime(0), pt::datetime(999), pt::datetime(1000)}) {
        provider->set_clock([=] { return changed + after; });
        page(id, 0, 1);
        statements.take_marked();
        EXPECT_EQ(page(id, 1, 1).second, std::vector<std::string>{"Mystery"});
        if (after < 1000) {
            EXPECT_GT(statements.take_marked(), 0) << after << " ms after its change: read again";
        } else {
            EXPECT_EQ(statements.take_marked(), 0) << "settled: kept";
        }
    }
}

// Lets every statement run but the first one whose text holds `marked`,
// which waits until release(); counts the marked ones. Connections of the
// pool opened before are closed, so that the provider's are new.
class statement_gate {
public:
    explicit statement_gate(std::string marked) : marked_(std::move(marked)) {
        current = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch));
        media_database_pool::instance().clear();
    }
    ~statement_gate() {
        release();
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch));
        current = nullptr;
        media_database_pool::instance().clear();
    }
    statement_gate(const statement_gate&) = delete;
    statement_gate& operator=(const statement_gate&) = delete;
    // Waits (at most 30 s) until a marked statement waits at the gate.
    bool wait_held() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }
    int marked() const { return marked_count_; }

private:
    static int watch(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &started, nullptr);
        return SQLITE_OK;
    }
    static int started(unsigned, void*, void*, void* sql) {
        statement_gate* gate = current;
        if (gate == nullptr || !std::strstr(static_cast<const char*>(sql), gate->marked_.c_str())) return 0;
        if (gate->marked_count_++ > 0) return 0;
        std::unique_lock<std::mutex> guard(gate->lock_);
        gate->held_ = true;
        gate->changed_.notify_all();
        gate->changed_.wait(guard, [&] { return gate->open_; });
        return 0;
    }
    static inline statement_gate* current = nullptr;
    const std::string marked_;
    std::atomic<int> marked_count_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

// Eight clients that open a playlist nobody has read at once: the first
// reads it, the others wait for its listing; every one gets the same page.
TEST_F(PlaylistPaging, ClientsThatOpenAPlaylistAtOnceReadItOnce) {
    add_tracks(20, 20);
    std::vector<std::string> entries;
    std::vector<std::string> titles;
    for (int i = 0; i < 400; ++i) {
        entries.push_back(track_path(i % 20, (i / 20) % 16));
        if (i < 5) titles.push_back(track_title(i % 20, 0));
    }
    write_playlist("Folders", entries);
    const std::string id = playlist_id("Folders");
    files_settled();
    statement_gate gate(entry_lookup);
    std::vector<std::pair<int64_t, std::vector<std::string>>> pages(8);
    std::vector<std::thread> clients;
    for (std::size_t c = 0; c < pages.size(); ++c) {
        clients.emplace_back([&, c] { pages[c] = page(id, 0, 5); });
    }
    // The first reader is held in its first lookup until the seven others
    // wait for its listing.
    ASSERT_TRUE(gate.wait_held());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (provider->listing_readers_waiting() < pages.size() - 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(provider->listing_readers_waiting(), pages.size() - 1);
    gate.release();
    for (std::thread& t : clients) t.join();
    for (const auto& p : pages) EXPECT_EQ(p, std::make_pair(int64_t(400), titles));
    EXPECT_EQ(gate.marked(), 20) << "the entries looked up once, a statement per folder";
}

}  // namespace
