// Thumbnails served to renderers by the MediaServer over a running UPnP
// server: pictures for photos, tracks and containers, 304 for a client whose
// copy is current, a video folder's "folder.jpg", and 204 where there is no
// picture to give.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/media_database.h"
#include "library/media_path.h"
#include "provider/media_provider.h"
#include "provider/media_server.h"
#include "sdk/object_type.h"
#include "tests/provider/served_thumbnail_fixture.h"
#include "tests/support/http_client.h"
#include "tests/upnp/test_upnp_server.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_server.h"

namespace {

const char* const uuid = "0d3f8a2e-5b7c-4e19-8a6d-2c4b9e7f1a30";

class ThumbnailServing : public kr_test::served_thumbnail_test {
protected:
    void SetUp() override {
        kr_test::served_thumbnail_test::SetUp();
        service.set_answer("GET", "/lastfm.php", {200, {}, R"({"count":0,"results":[]})"});
        media_database db;
        ASSERT_TRUE(db.open(db_path(), true, false));
        const media_path p = save_media_path(db);
        video_share = p.shares[2].id;
        const std::string cover = picture("cover.jpg", 300, 200);
        photo = add(db, p.shares[0].id, picture("photo.jpg", 1024, 768), object_type_picture);
        track = add(db, p.shares[1].id, audio("song.mp3", cover), object_type_audio_track, "Band", "Album");
        bare_track = add(db, p.shares[1].id, audio("bare.mp3", ""), object_type_audio_track, "Band", "Other");
        video = add(db, p.shares[2].id, tmp.write_file("film.mkv", "x"), object_type_video);
        artist = db.insert_container(object_type_music_artist, "Band", "");
        album = db.insert_container(object_type_music_album, "Album", "Band");
        db.close();

        start_server(uuid);
    }
    static int64_t add(media_database& db, int64_t share, const std::string& path, int type,
                       const std::string& artist = "", const std::string& album = "") {
        media_item m;
        m.set_path(path);
        m.type = type;
        m.title = path.substr(path.rfind('/') + 1);
        m.parent_row_id = share;
        m.artist = artist;
        m.performer = artist;
        m.album = album;
        m.track_index = 1;
        EXPECT_TRUE(db.insert_media(m, share));
        return m.row_id;
    }
    kr_test::http_reply thumb(const std::string& id, const std::string& headers = "",
                              const std::string& profile = "default") {
        return kr_test::http_exchange(
            port, kr_test::get_request("/download/thumb/" + std::string(uuid) + "/" + profile + "/" + id, headers));
    }

    int64_t photo = -1, track = -1, bare_track = -1, video = -1, artist = -1, album = -1, video_share = -1;
};

std::unique_ptr<CkrImage> picture_of(const kr_test::http_reply& r) {
    return kr_test::decoded(std::vector<unsigned char>(r.body.begin(), r.body.end()));
}

TEST_F(ThumbnailServing, PhotoThumbnailIsBuiltStoredAndRevalidated) {
    kr_test::http_reply r = thumb(std::to_string(photo));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    auto image = picture_of(r);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 512);  // 512 x 384 framed on a square for the renderer
    EXPECT_EQ(image->height, 512);

    // The second answer comes from the database and carries its time.
    r = thumb(std::to_string(photo));
    ASSERT_EQ(r.status, 200);
    const std::string stamp = r.header("Last-Modified");
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(thumb(std::to_string(photo), "If-Modified-Since: " + stamp + "\r\n").status, 304);
    EXPECT_EQ(thumb(std::to_string(photo), "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n").status, 200);
}

TEST_F(ThumbnailServing, TracksAndContainers) {
    kr_test::http_reply r = thumb(std::to_string(track));
    ASSERT_EQ(r.status, 200);
    auto image = picture_of(r);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 300);
    EXPECT_EQ(image->height, 300);

    // The album's picture is its first track's.
    r = thumb("M2$M0$C" + std::to_string(artist) + "$C" + std::to_string(album));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");

    // The artist: nothing found online, no picture; asked for the default
    // picture, the montage (square, so still PNG).
    EXPECT_EQ(thumb("M2$M0$C" + std::to_string(artist)).status, 204);
    r = thumb("M2$M0$C" + std::to_string(artist) + "?default=1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    image = picture_of(r);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 256);
}

TEST_F(ThumbnailServing, TheGameConsolesContainersGoByTheLevelsOfItsOwnIds) {
    // The console's albums ("7") and playlists ("F") are levels of trees of
    // their own, not of the configured music tree (whose first level is the
    // artist).
    const std::string a = std::to_string(artist);
    const std::string b = std::to_string(album);
    const struct {
        std::string id;
        int status;
    } cases[] = {
        {"7$C" + b, 200},             // an album: its first track's picture
        {"6$C" + a + "$C" + b, 200},  // the same album below its artist
        {"6$C" + a, 204},             // the artist: nothing found online
        {"F$C" + b, 204},             // a playlist has no picture
    };
    for (const auto& c : cases) EXPECT_EQ(thumb(c.id, "", "xbox").status, c.status) << c.id;
}

TEST_F(ThumbnailServing, NoPictureAnswers204) {
    change_settings([](config_values& v) { v.general.search_video_thumbnails = false; });
    EXPECT_EQ(thumb(std::to_string(bare_track)).status, 204);
    EXPECT_EQ(thumb(std::to_string(bare_track), "X-No-204-Support: 1\r\n").status, 404);
    EXPECT_EQ(thumb(std::to_string(video)).status, 204);
    EXPECT_EQ(thumb("987654").status, 204);
    // A container of a level without pictures (the playlist node).
    EXPECT_EQ(thumb("M2$M2$C" + std::to_string(album)).status, 204);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ThumbnailServing, AVideoFolderWithoutPictureSendsItsFolderJpg) {
    change_settings([](config_values& v) { v.general.search_video_thumbnails = false; });
    tmp.write_file("films/film.mkv", "x");
    const std::string cover = picture("films/folder.jpg", 200, 100);
    tmp.write_file("plain films/film.mkv", "x");
    {
        media_database db;
        ASSERT_TRUE(db.open(db_path(), false, false));
        for (const char* name : {"films", "plain films"}) {
            add(db, video_share, tmp.file(name), object_type_storage_folder);
            add(db, video_share, tmp.file(std::string(name) + "/film.mkv"), object_type_video);
        }
    }
    // The folders' ids in the video tree, as a renderer browses them.
    auto* provider = server->find_service<media_provider>(uuid);
    ASSERT_NE(provider, nullptr);
    std::map<std::string, std::string> ids;
    std::vector<std::string> level = {"M3"};
    for (int depth = 0; depth < 4 && ids.size() < 2; ++depth) {
        std::vector<std::string> next;
        for (const std::string& id : level) {
            std::vector<media_item> children;
            provider->list_children("", id, "", "", 0, 0, children);
            for (const media_item& c : children) {
                if (c.type == object_type_storage_folder) ids[c.title] = c.id;
                if (!c.is_item()) next.push_back(c.id);
            }
        }
        level = next;
    }
    ASSERT_EQ(ids.size(), 2u);

    kr_test::http_reply r = thumb(ids["films"]);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.body, kr_test::temp_folder::read_file(cover));  // the file itself, as it is
    EXPECT_EQ(thumb(ids["plain films"]).status, 204);
}

}  // namespace
