// The thumbnail provider over a real media database and generated media:
// items built once and then served from the database, If-Modified-Since,
// the cache switch, album and artist containers, and the movie database id
// written back for a video.
#include "provider/thumbnail_provider.h"

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "library/media_database.h"
#include "library/media_path.h"
#include "provider/thumbnailer.h"
#include "sdk/object_type.h"
#include "tests/provider/thumbnail_fixture.h"
#include "tests/support/log_file.h"

namespace {

// Fixture over a real media database in the temporary folder: one media path with a picture, a
// music and a video share is saved, and every item added goes under the first (picture) share,
// whatever its type.
class ThumbnailProvider : public kr_test::thumbnail_test {
protected:
    void SetUp() override {
        kr_test::thumbnail_test::SetUp();
        ASSERT_TRUE(db.open(tmp.file("media.db"), true, false));
        const media_path p = save_media_path(db);
        // Shares come back in the order save_media_path pushed them (types 1, 2, 3), so index 0 is
        // the picture share.
        share = p.shares[0].id;
    }
    // The database is closed before the base teardown puts back the saved settings, the API key
    // and the artist search clock.
    void TearDown() override {
        db.close();
        kr_test::thumbnail_test::TearDown();
    }

    // Builds and inserts one item. The title is the text after the last '/', so ".../photo.jpg"
    // gives "photo.jpg"; with no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path
    // is kept. The artist goes into both artist and performer. The row id that insert_media fills
    // in is what the tests pass on as row_id.
    media_item add(const std::string& path, int type, const std::string& artist = "", const std::string& album = "",
                   int track = 0) {
        media_item m;
        m.set_path(path);
        m.type = type;
        m.title = path.substr(path.rfind('/') + 1);
        m.parent_row_id = share;
        m.artist = artist;
        m.performer = artist;
        m.album = album;
        m.track_index = track;
        EXPECT_TRUE(db.insert_media(m, share));
        return m;
    }
    // Counts stored thumbnails; the tests use it to show that a call built a picture without
    // saving one.
    int thumbnail_rows() {
        CppSQLite3Query q = db.execute_query("select count(*) from THUMBNAIL");
        return q.getIntField(0);
    }
    // The stored time of an item's thumbnail; 0 when none.
    int64_t stored_time(int64_t id) {
        std::string mime;
        int64_t t = 0;
        return db.get_thumbnail_info(id, mime, t) ? t : 0;
    }

    media_database db;
    int64_t share = -1;
};

TEST_F(ThumbnailProvider, BuiltOnceThenServedFromTheDatabase) {
    const media_item photo = add(picture("photo.jpg", 1024, 768), object_type_picture);
    thumbnail_provider provider(db);
    kr_test::log_file log(log_verbose);

    // A first request with the store flag builds the thumbnail and saves it, but the answer itself
    // carries last_modification 0. Only answers read back from the database carry the stored time.
    const thumbnail_data built = provider.get_item_thumbnail(photo, 0, true);
    ASSERT_TRUE(built.has_data());
    EXPECT_EQ(built.mime_type, "image/jpeg");
    EXPECT_EQ(built.last_modification, 0);
    auto image = kr_test::decoded(built.data);
    ASSERT_TRUE(image);
    // 1024 x 768 is scaled to a 512-pixel width with its 4:3 ratio kept, so the height is 768 *
    // 512 / 1024 = 384.
    EXPECT_EQ(image->width, 512);
    EXPECT_EQ(image->height, 384);
    // The verbose log is read to count saves. The message text is matched exactly as the provider
    // writes it.
    EXPECT_EQ(log.count("Saving item thumnail " + std::to_string(photo.row_id)), 1);
    const int64_t stored = stored_time(photo.row_id);
    EXPECT_GT(stored, 0);

    // The file is gone: the second request can only come from the database.
    ASSERT_EQ(::unlink(photo.path.c_str()), 0);
    // With the source file gone, equal bytes and the stored time show that this answer came from
    // the THUMBNAIL row.
    const thumbnail_data again = provider.get_item_thumbnail(photo, 0, true);
    EXPECT_EQ(again.data, built.data);
    EXPECT_EQ(again.last_modification, stored);
    EXPECT_EQ(again.mime_type, "image/jpeg");
    EXPECT_EQ(log.count("Saving item thumnail"), 1);

    // If-Modified-Since: not older than the stored time gives the time only.
    for (int64_t ims : {stored, stored + 3600}) {
        const thumbnail_data current = provider.get_item_thumbnail(photo, ims, true);
        EXPECT_EQ(current.last_modification, stored);
        EXPECT_FALSE(current.has_data());
        EXPECT_FALSE(provider.read_item_thumbnail(photo, ims).has_data());
    }
    EXPECT_TRUE(provider.get_item_thumbnail(photo, stored - 1, true).has_data());

    // A PNG photo's thumbnail is PNG.
    const media_item png = add(picture("drawing.png", 300, 100), object_type_picture);
    // The thumbnail keeps the source's format, so a PNG source gives a PNG thumbnail.
    EXPECT_EQ(provider.get_item_thumbnail(png, 0, true).mime_type, "image/png");
}

TEST_F(ThumbnailProvider, NothingStoredWithoutCacheOrStoreFlag) {
    const media_item photo = add(picture("photo.jpg", 320, 240), object_type_picture);
    thumbnail_provider provider(db);

    // With the store flag false, the picture is built but no row is written.
    EXPECT_TRUE(provider.get_item_thumbnail(photo, 0, false).has_data());
    EXPECT_EQ(thumbnail_rows(), 0);

    // With cache_thumbnails off, the store flag is not enough. Each call rebuilds the picture,
    // which is why the time stays 0.
    change_settings([](config_values& v) { v.general.cache_thumbnails = false; });
    for (int i = 0; i < 2; ++i) {
        const thumbnail_data r = provider.get_item_thumbnail(photo, 0, true);
        EXPECT_TRUE(r.has_data());
        EXPECT_EQ(r.last_modification, 0);  // built again each time
    }
    EXPECT_EQ(thumbnail_rows(), 0);

    // An artist montage is not stored either.
    const media_item track =
        add(audio("song.mp3", picture("cover.jpg", 200, 200)), object_type_audio_track, "Band", "Album", 1);
    // An artist asked for in mode 2 would store its montage (see ArtistDownloadOrMontage), but
    // with the cache off neither the container row nor THUMBNAIL gets one.
    const int64_t artist = db.insert_container(object_type_music_artist, "Band", "");
    EXPECT_TRUE(provider.get_container_thumbnail(artist, object_type_music_artist, 2, 0).has_data());
    container row;
    ASSERT_TRUE(db.get_container(artist, row, false));
    EXPECT_FALSE(row.has_data);
    EXPECT_EQ(thumbnail_rows(), 0);
    (void)track;
}

TEST_F(ThumbnailProvider, ItemsWithoutAPicture) {
    thumbnail_provider provider(db);
    // Three items with no picture: an mp3 with no embedded cover (empty mime type), a path with no
    // file behind it, and an item with no path at all under an unused row id.
    const media_item bare = add(audio("bare.mp3", ""), object_type_audio_track);
    EXPECT_EQ(provider.get_item_thumbnail(bare, 0, true).mime_type, "");
    const media_item gone = add(tmp.file("gone.jpg"), object_type_picture);
    EXPECT_FALSE(provider.get_item_thumbnail(gone, 0, true).has_data());
    media_item no_path;
    no_path.row_id = 99999;
    no_path.type = object_type_picture;
    EXPECT_FALSE(provider.get_item_thumbnail(no_path, 0, true).has_data());
    EXPECT_EQ(thumbnail_rows(), 0);
}

TEST_F(ThumbnailProvider, AlbumTakesItsFirstTrack) {
    // Track 2 is inserted before track 1. The album must choose by track index, not by insertion
    // order, and the 400-pixel width shows track 1's cover was used.
    add(audio("2.mp3", picture("red.png", 200, 200)), object_type_audio_track, "ABBA", "Arrival", 2);
    const media_item first =
        add(audio("1.mp3", picture("wide.png", 400, 200)), object_type_audio_track, "ABBA", "Arrival", 1);
    const int64_t album = db.insert_container(object_type_music_album, "Arrival", "ABBA");
    thumbnail_provider provider(db);

    const thumbnail_data r = provider.get_container_thumbnail(album, object_type_music_album, 0, 0);
    ASSERT_TRUE(r.has_data());
    auto image = kr_test::decoded(r.data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 400);  // track 1's cover
    // The album's picture is stored on the first track's row, while the container row gets no
    // data.
    EXPECT_GT(stored_time(first.row_id), 0);
    container row;
    ASSERT_TRUE(db.get_container(album, row, false));
    EXPECT_FALSE(row.has_data);

    // An unknown container id, and a known id asked for under the genre type, both give nothing.
    EXPECT_FALSE(provider.get_container_thumbnail(album + 1000, object_type_music_album, 0, 0).has_data());
    EXPECT_FALSE(provider.get_container_thumbnail(album, object_type_music_genre, 0, 0).has_data());
}

TEST_F(ThumbnailProvider, ArtistDownloadOrMontage) {
    const std::string cover = picture("cover.jpg", 300, 300);
    add(audio("a1.mp3", cover), object_type_audio_track, "ABBA", "Arrival", 1);
    add(audio("g1.mp3", cover), object_type_audio_track, "ABBA", "Gold", 1);
    const int64_t artist = db.insert_container(object_type_music_artist, "ABBA", "");
    thumbnail_provider provider(db);
    // The fake artist search finds nothing, so download mode has no picture to use.
    service.set_answer("GET", "/lastfm.php", {200, {}, R"({"count":0,"results":[]})"});

    // "download" and nothing found: no thumbnail, no montage in its place.
    EXPECT_FALSE(provider.get_container_thumbnail(artist, object_type_music_artist, 0, 0).has_data());
    container row;
    ASSERT_TRUE(db.get_container(artist, row, false));
    EXPECT_FALSE(row.has_data);

    // Mode 1: the montage, not stored.
    thumbnail_data r = provider.get_container_thumbnail(artist, object_type_music_artist, 1, 0);
    ASSERT_TRUE(r.has_data());
    EXPECT_EQ(r.mime_type, "image/png");
    auto image = kr_test::decoded(r.data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 256);
    EXPECT_EQ(image->height, 256);
    ASSERT_TRUE(db.get_container(artist, row, false));
    EXPECT_FALSE(row.has_data);

    // Mode 2: the montage, stored; mode 0 then serves it.
    r = provider.get_container_thumbnail(artist, object_type_music_artist, 2, 0);
    ASSERT_TRUE(r.has_data());
    ASSERT_TRUE(db.get_container(artist, row, false));
    EXPECT_TRUE(row.has_data);
    EXPECT_GT(row.last_modification, 0);
    const thumbnail_data stored = provider.get_container_thumbnail(artist, object_type_music_artist, 0, 0);
    EXPECT_EQ(stored.data, r.data);
    EXPECT_EQ(stored.last_modification, row.last_modification);
    const thumbnail_data current =
        provider.get_container_thumbnail(artist, object_type_music_artist, 0, row.last_modification);
    EXPECT_FALSE(current.has_data());
    EXPECT_EQ(current.last_modification, row.last_modification);
    EXPECT_TRUE(
        provider.get_container_thumbnail(artist, object_type_music_artist, 0, row.last_modification - 1).has_data());

    // Montage setting: mode 0 builds the montage too.
    const int64_t other = db.insert_container(object_type_music_artist, "Nobody", "");
    add(audio("n1.mp3", cover), object_type_audio_track, "Nobody", "Alone", 1);
    // With the montage setting, mode 0 builds and stores a montage without searching. The single
    // request to /lastfm.php is the one from the first call in this test.
    change_settings([](config_values& v) { v.general.artist_thumbnail_type = artist_thumbnail_montage; });
    EXPECT_TRUE(provider.get_container_thumbnail(other, object_type_music_artist, 0, 0).has_data());
    ASSERT_TRUE(db.get_container(other, row, false));
    EXPECT_TRUE(row.has_data);
    EXPECT_EQ(requests_to("/lastfm.php"), 1u);
}

TEST_F(ThumbnailProvider, ArtistPictureFoundOnline) {
    const int64_t artist = db.insert_container(object_type_music_artist, "Queen", "");
    // The search returns a URL with the size segment "64s". The provider fetches the same picture
    // under "770x0", so only that path has an answer.
    service.set_answer("GET", "/lastfm.php",
                       {200, {}, "{\"count\":1,\"results\":[\"" + service.url("/i/64s/q.png") + "\"]}"});
    service.set_answer("GET", "/i/770x0/q.png",
                       {200, {}, kr_test::encoded_picture(*kr_test::plain_picture(1000, 800, 0x00AA00), IFF_PNG)});
    thumbnail_provider provider(db);
    const thumbnail_data r = provider.get_container_thumbnail(artist, object_type_music_artist, 0, 0);
    ASSERT_TRUE(r.has_data());
    EXPECT_EQ(r.mime_type, "image/png");  // a PNG picture stays PNG
    auto image = kr_test::decoded(r.data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 512);
    // 1000 x 800 scaled to a width of 512 gives 800 * 512 / 1000 = 409.6, hence the tolerance of
    // one pixel around 410.
    EXPECT_NEAR(image->height, 410, 1);
    container row;
    ASSERT_TRUE(db.get_container(artist, row, false));
    EXPECT_TRUE(row.has_data);
    EXPECT_EQ(row.mime_type, "image/png");
}

TEST_F(ThumbnailProvider, VideoPosterIdIsWrittenToTheRow) {
    // Search result 603 as a movie leads to /3/movie/603 and then the 600 x 900 PNG poster. The
    // served thumbnail is JPEG, and the row keeps the id as "m603".
    answer_moviedb(R"({"results":[{"id":603,"media_type":"movie"}]})");
    const media_item video = add(tmp.write_file("The_Matrix.mkv", "x"), object_type_video);
    thumbnail_provider provider(db);
    const thumbnail_data r = provider.get_item_thumbnail(video, 0, true);
    ASSERT_TRUE(r.has_data());
    EXPECT_EQ(r.mime_type, "image/jpeg");
    media_item row;
    ASSERT_TRUE(db.get_media(video.row_id, row));
    EXPECT_EQ(row.moviedb_id, "m603");

    // Without a key nothing is asked: no thumbnail and no id.
    ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
    reset_moviedb_api_key();
    const std::size_t asked = service.requests().size();
    const media_item other = add(tmp.write_file("Other.mkv", "x"), object_type_video);
    EXPECT_FALSE(provider.get_item_thumbnail(other, 0, true).has_data());
    ASSERT_TRUE(db.get_media(other.row_id, row));
    EXPECT_EQ(row.moviedb_id, "");
    EXPECT_EQ(service.requests().size(), asked);
}

// make_thumbnail_data encodes as JPEG or PNG with the matching mime type and a time of 0. A null
// image, or a format it does not encode to (BMP here), gives no data.
TEST_F(ThumbnailProvider, ThumbnailDataMadeFromAnImage) {
    std::unique_ptr<CkrImage> picture = kr_test::plain_picture(40, 30, 0x123456);
    const thumbnail_data jpeg = make_thumbnail_data(std::unique_ptr<CkrImage>(picture->Clone()), IFF_JPEG);
    EXPECT_EQ(jpeg.mime_type, "image/jpeg");
    EXPECT_EQ(jpeg.last_modification, 0);
    EXPECT_TRUE(jpeg.has_data());
    EXPECT_EQ(jpeg.size(), jpeg.data.size());
    EXPECT_EQ(make_thumbnail_data(std::unique_ptr<CkrImage>(picture->Clone()), IFF_PNG).mime_type, "image/png");
    EXPECT_FALSE(make_thumbnail_data(nullptr, IFF_JPEG).has_data());
    EXPECT_FALSE(make_thumbnail_data(std::unique_ptr<CkrImage>(picture->Clone()), IFF_BMP).has_data());
}

}  // namespace
