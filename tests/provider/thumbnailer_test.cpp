// The thumbnailer on media made at test time: photo sizes and formats, EXIF
// thumbnails and orientation, audio covers, folder frames and montages,
// video posters and artist pictures from a fake online service, and the
// bound on parallel decodes.
#include "provider/thumbnailer.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImageLoader.h"
#include "provider/decode_slots.h"
#include "sdk/object_type.h"
#include "tests/provider/thumbnail_fixture.h"
#include "tests/support/exif_builder.h"
#include "tests/support/log_file.h"

namespace {

using image_ptr = std::unique_ptr<CkrImage>;

// Results of one create_thumbnail call, kept together so each check reads the picture, the chosen
// output format and the id the call may have written.
struct made {
    image_ptr image;
    // Output format from create_thumbnail. It starts at 0 so a call that sets nothing is easy to
    // see.
    int format = 0;
    // Goes in as a stored online-service id and comes back as the id the call settled on. An empty
    // value asks for a search.
    std::string moviedb_id;
};

// Passes format and moviedb_id by reference, so the caller sees what create_thumbnail wrote. The
// default id of "" means no stored id.
made thumbnail_of(const std::string& path, int type, const std::string& id = "") {
    made m;
    m.moviedb_id = id;
    m.image = create_thumbnail(path, type, m.format, m.moviedb_id);
    return m;
}

class Thumbnailer : public kr_test::thumbnail_test {};

TEST_F(Thumbnailer, PhotoSizesAndFormats) {
    struct row {
        const char* name;
        int w, h;
        int out_w, out_h, format, pixel_format;
    };
    // Worked sizes. 4000x3000 decoded at 1/8 gives 500x375, already under 512, so no further
    // scaling. 2000x1000 gives 512x256 with the ratio kept. 300x200 is not enlarged. The portrait
    // 480x640 gives 384x512. GIF, BMP, TIFF and PPM sources all come out as JPEG.
    const row rows[] = {
        {"big.jpg", 4000, 3000, 500, 375, IFF_JPEG, PF_COLOR8},  // decoded at 1/8
        {"wide.png", 2000, 1000, 512, 256, IFF_PNG, PF_COLOR8}, {"small.jpg", 300, 200, 300, 200, IFF_JPEG, PF_COLOR8},
        {"pic.gif", 640, 480, 512, 384, IFF_JPEG, PF_COLOR8},   {"pic.bmp", 640, 480, 512, 384, IFF_JPEG, PF_COLOR8},
        {"pic.tif", 640, 480, 512, 384, IFF_JPEG, PF_COLOR8},   {"pic.ppm", 480, 640, 384, 512, IFF_JPEG, PF_COLOR8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const made m = thumbnail_of(picture(r.name, r.w, r.h), object_type_picture);
        ASSERT_TRUE(m.image);
        EXPECT_EQ(m.image->width, r.out_w);
        EXPECT_EQ(m.image->height, r.out_h);
        EXPECT_EQ(m.format, r.format);
        EXPECT_EQ(m.image->GetPixelFormat(), r.pixel_format);
    }
    // A file with bytes that are not a picture, a missing file, an empty path and a type other
    // than a picture (playlist) all give no image.
    EXPECT_FALSE(thumbnail_of(tmp.write_file("broken.jpg", "not a picture"), object_type_picture).image);
    EXPECT_FALSE(thumbnail_of(tmp.file("missing.jpg"), object_type_picture).image);
    EXPECT_FALSE(thumbnail_of("", object_type_picture).image);
    EXPECT_FALSE(thumbnail_of(picture("other.jpg", 64, 48), object_type_playlist).image);
}

TEST_F(Thumbnailer, PngKeepsItsTransparency) {
    image_ptr source = kr_test::plain_picture(100, 50, 0xFF00FF00, PF_ALPHA8);
    ASSERT_TRUE(source);
    source->FillRect(0, 0, 50, 50, 0x00000000);  // left half transparent
    const std::string path = tmp.write_file("alpha.png", kr_test::encoded_picture(*source, IFF_PNG));
    const made m = thumbnail_of(path, object_type_picture);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.format, IFF_PNG);
    ASSERT_EQ(m.image->GetPixelFormat(), PF_ALPHA8);
    // The 100x50 source is under the limit and stays unscaled. So x=10 lies in the cleared left
    // half and x=90 in the opaque right half.
    EXPECT_EQ(kr_test::alpha_at(*m.image, 10, 25), 0);
    EXPECT_EQ(kr_test::alpha_at(*m.image, 90, 25), 255);
}

TEST_F(Thumbnailer, ExifOrientationAndEmbeddedThumbnail) {
    const kr_test::tiff_builder style;
    const auto plain = kr_test::read_bytes(picture("plain.jpg", 64, 48));
    // Adds an EXIF block with one orientation value to the plain 64x48 JPEG. The effect shows only
    // as the swapped width and height below.
    const auto turned =
        kr_test::jpeg_with_exif(plain, kr_test::make_exif_block(style, {style.short_value(274, 6)}, {}), true);
    const std::string path = tmp.file("turned.jpg");
    ASSERT_TRUE(kr_test::write_bytes(path, turned));

    made m = thumbnail_of(path, object_type_picture);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.image->width, 48);  // turned 90 degrees clockwise
    EXPECT_EQ(m.image->height, 64);
    // With rotation off, the stored 64x48 layout comes back unturned.
    change_settings([](config_values& v) { v.general.rotate_images = false; });
    m = thumbnail_of(path, object_type_picture);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.image->width, 64);
    // Turned back on so the embedded-thumbnail case below runs with rotation enabled.
    change_settings([](config_values& v) { v.general.rotate_images = true; });

    // An EXIF thumbnail with black bands of 10 rows at top and bottom: the
    // bands are cut off, and the large picture is not decoded.
    image_ptr banded = kr_test::plain_picture(160, 120, 0xFFFFFF);
    banded->FillRect(0, 0, 160, 10, 0);
    banded->FillRect(0, 110, 160, 10, 0);
    const std::string small = kr_test::encoded_picture(*banded, IFF_JPEG);
    const auto with_thumb =
        kr_test::jpeg_with_exif(kr_test::read_bytes(picture("large.jpg", 640, 480)),
                                kr_test::make_exif_block(style, {style.short_value(274, 1)}, {},
                                                         std::vector<unsigned char>(small.begin(), small.end())),
                                true);
    const std::string camera = tmp.file("camera.jpg");
    ASSERT_TRUE(kr_test::write_bytes(camera, with_thumb));
    // Captures the log at debug level, so the steps taken can be checked from its messages.
    kr_test::log_file log(log_debug);
    m = thumbnail_of(camera, object_type_picture);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.image->width, 160);
    // Expects 11 rows cut from each edge, one more than each drawn band: 120 - 2*11 = 98. The
    // width of 160 shows the small picture was used as it is.
    EXPECT_EQ(m.image->height, 120 - 2 * 11);
    EXPECT_TRUE(log.contains("Extracting thumbnail for " + camera));
    EXPECT_TRUE(log.contains("Got an EXIF thumbnail"));
    EXPECT_TRUE(log.contains("Removing EXIF thumbnail borders"));
    // The large 640x480 picture was never decoded, because the EXIF thumbnail was enough.
    EXPECT_FALSE(log.contains("Extracting thumbnail from image"));
}

TEST_F(Thumbnailer, AudioCovers) {
    const std::string big_cover = picture("cover_big.jpg", 1024, 768);
    const std::string small_cover = picture("cover_small.png", 320, 240);
    struct row {
        std::string path;
        int type, w, h;
    };
    // A 1024x768 cover is halved to 512x384. A 320x240 cover is kept at its size. An audio item is
    // handled like a track.
    const row rows[] = {
        {audio("cover.m4a", big_cover), object_type_audio_track, 512, 384},  // MP4 "covr", no ID3v2
        {audio("cover.mp3", small_cover), object_type_audio_track, 320, 240},
        {audio("item.mp3", big_cover), object_type_audio_item, 512, 384},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        const made m = thumbnail_of(r.path, r.type);
        ASSERT_TRUE(m.image);
        EXPECT_EQ(m.image->width, r.w);
        EXPECT_EQ(m.image->height, r.h);
        EXPECT_EQ(m.format, IFF_JPEG);  // a PNG cover too
    }
    // A file without an embedded cover gives no thumbnail, for MP3 and for MP4 alike.
    EXPECT_FALSE(thumbnail_of(audio("bare.mp3", ""), object_type_audio_track).image);
    EXPECT_FALSE(thumbnail_of(audio("bare.m4a", ""), object_type_audio_track).image);
}

TEST_F(Thumbnailer, FolderFrameOrMontage) {
    const std::string cover = picture("cover.jpg", 300, 300);

    // Only "folder.jpg" (any case) and videos: nothing.
    tmp.write_file("videos/0.mkv", "x");
    picture("videos/Folder.JPG", 64, 64);
    tmp.write_file("videos/z.avi", "x");
    int format = 0;
    // Called directly with a trailing slash. A null result means neither Folder.JPG nor the video
    // files count as content for the thumbnail.
    EXPECT_EQ(folder_thumbnail(tmp.file("videos/"), format), nullptr);

    // A photo first (by name, ignoring case): that photo in the frame.
    tmp.write_file("photos/.keep", "");
    picture("photos/B.jpg", 200, 100);
    audio("photos/c.mp3", cover);
    // Passed without a trailing slash. ".keep" sorts first but is not a picture, so B.jpg is the
    // first usable entry ahead of c.mp3.
    made m = thumbnail_of(tmp.file("photos"), object_type_storage_folder);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.format, IFF_PNG);
    EXPECT_EQ(m.image->width, 128);
    EXPECT_EQ(m.image->height, 128);
    ASSERT_EQ(m.image->GetPixelFormat(), PF_ALPHA8);
    EXPECT_EQ(kr_test::alpha_at(*m.image, 0, 0), 0);      // the template's transparent edge
    EXPECT_EQ(kr_test::alpha_at(*m.image, 64, 64), 255);  // the picture in the opening

    // An audio cover first: a fanned montage of everything found.
    tmp.write_file("music/.keep", "");
    audio("music/a.mp3", cover);
    picture("music/B.jpg", 200, 100);
    audio("music/c.mp3", "");
    audio("music/d.m4a", cover);
    // a.mp3 comes first, so the result is a 256x256 montage rather than the 128x128 frame. c.mp3
    // has no cover to add.
    m = thumbnail_of(tmp.file("music/"), object_type_storage_folder);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.format, IFF_PNG);
    EXPECT_EQ(m.image->width, 256);
    EXPECT_EQ(m.image->height, 256);
    EXPECT_EQ(m.image->GetPixelFormat(), PF_ALPHA8);

    EXPECT_FALSE(thumbnail_of(tmp.file("no such folder"), object_type_storage_folder).image);
}

TEST_F(Thumbnailer, VideoPostersFromTheMovieDatabase) {
    // Sets the fake service's search answer: one TV result with id 42.
    answer_moviedb(R"({"results":[{"id":42,"media_type":"tv"}]})");
    const std::string video = tmp.write_file("My_Movie_CD1 S02E05.avi", "not really a video");

    change_settings([](config_values& v) { v.general.search_video_thumbnails = false; });
    EXPECT_FALSE(thumbnail_of(video, object_type_video).image);
    EXPECT_FALSE(thumbnail_of(video, object_type_video, "m603").image);
    // With searching off, neither a search nor a stored id makes any request.
    EXPECT_TRUE(service.requests().empty());
    change_settings([](config_values& v) { v.general.search_video_thumbnails = true; });

    // Searched by the cleaned file name, with the season and episode found in it.
    made m = thumbnail_of(video, object_type_video);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.format, IFF_JPEG);  // the PNG poster becomes JPEG
    EXPECT_EQ(m.image->width, 341);
    EXPECT_EQ(m.image->height, 512);
    // The id joins the result's kind and number with the season and episode taken from "S02E05".
    // The stored "m603" later leads to /3/movie/603.
    EXPECT_EQ(m.moviedb_id, "t42s2e5");
    const auto asked = service.requests();
    ASSERT_EQ(asked.size(), 4u);
    // The query is the cleaned name "My Movie": the underscore becomes a space, and "CD1" and the
    // episode code are dropped.
    EXPECT_EQ(asked[0].target, std::string("/3/search/multi?api_key=") + kr_test::thumbnail_test_key +
                                   "&query=My%20Movie&language=en-US");
    EXPECT_EQ(asked[2].path, "/3/tv/42/season/2");
    EXPECT_EQ(asked[3].path, "/img/w780/poster.png");

    // With a stored id there is no search, only the poster.
    m = thumbnail_of(video, object_type_video, "m603");
    ASSERT_TRUE(m.image);
    EXPECT_EQ(m.moviedb_id, "m603");
    // The count is still 1, from the earlier call.
    EXPECT_EQ(requests_to("/3/search/multi"), 1u);
    EXPECT_EQ(requests_to("/3/movie/603"), 1u);

    // Nothing found: no picture, the id stays empty.
    answer_moviedb(R"({"results":[]})");
    m = thumbnail_of(video, object_type_video);
    EXPECT_FALSE(m.image);
    // An empty result list leaves both the picture and the id empty.
    EXPECT_EQ(m.moviedb_id, "");
}

TEST_F(Thumbnailer, VideoSearchTitle) {
    // Every string in this list is removed from names before the search.
    change_settings([](config_values& v) { v.general.search_video_filename_cleanup = {"(3D)", "x264"}; });
    struct row {
        const char* path;
        const char* title;
        int season, episode;
    };
    const row rows[] = {
        {"/v/My_Movie_CD1 S02E05.avi", "My Movie", 2, 5},
        {"/v/Film (3D) x264.mkv", "Film", -1, -1},
        {"/v/Caf\xC3\xA9 ().mp4", "Cafe", -1, -1},
        {"/v/Show S1E12 part.mkv", "Show  part", 1, 12},
    };
    for (const row& r : rows) {
        // Both start at 0, so the -1 values show the call writes them even when the name has no
        // episode code.
        int season = 0, episode = 0;
        EXPECT_EQ(video_search_title(r.path, season, episode), r.title) << r.path;
        EXPECT_EQ(season, r.season) << r.path;
        EXPECT_EQ(episode, r.episode) << r.path;
    }
}

TEST_F(Thumbnailer, ArtistPictureFromTheFinder) {
    // The finder names a "64s" picture URL, but only the "770x0" path is answered. The download
    // therefore goes through the larger-size path, as the log line confirms.
    service.set_answer("GET", "/lastfm.php",
                       {200, {}, "{\"count\":1,\"results\":[\"" + service.url("/i/64s/abba.png") + "\"]}"});
    service.set_answer("GET", "/i/770x0/abba.png",
                       {200, {}, kr_test::encoded_picture(*kr_test::plain_picture(800, 800, 0xAA0000), IFF_PNG)});
    kr_test::log_file log(log_verbose);
    image_ptr image = download_artist_thumbnail("ABBA");
    ASSERT_TRUE(image);
    // The 800x800 picture is returned at its own size; the scaling happens elsewhere.
    EXPECT_EQ(image->width, 800);  // decoded as found; the provider sizes it
    EXPECT_TRUE(log.contains("Downloading artist thumbnail from " + service.url("/i/770x0/abba.png")));

    service.set_answer("GET", "/lastfm.php", {200, {}, R"({"count":0,"results":[]})"});
    // A finder answer with no results gives no picture.
    EXPECT_FALSE(download_artist_thumbnail("Nobody"));
}

TEST_F(Thumbnailer, ParallelDecodesAreBounded) {
    // The slots are a single shared object. Their capacity is saved here and set back at the end,
    // so other tests keep the old limit.
    decode_slots& slots = decode_slots::instance();
    const std::size_t old_capacity = slots.capacity();
    slots.set_capacity(2);
    // Clears the high-water mark so that peak() measures only the decodes started by this test.
    slots.reset_peak();
    const std::string big = picture("big.png", 1600, 1200);  // PNG: decoded whole
    // Atomic because eight threads count their successes at the same time.
    std::atomic<int> made_ok{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&] {
            made m = thumbnail_of(big, object_type_picture);
            // 1600x1200 scaled to the 512 limit gives a width of 512. Any other width means that
            // decode failed.
            if (m.image && m.image->width == 512) ++made_ok;
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_EQ(made_ok.load(), 8);
    // At most two decodes ran at once. After the joins no slot is still held.
    EXPECT_LE(slots.peak(), 2u);
    EXPECT_EQ(slots.in_use(), 0u);

    slots.set_capacity(old_capacity);
}

}  // namespace
