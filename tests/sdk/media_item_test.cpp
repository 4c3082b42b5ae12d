// Media items, containers, plugin records and video file names.
#include <stdexcept>

#include <gtest/gtest.h>

#include "media_types/file_type.h"
#include "sdk/container.h"
#include "sdk/media_item.h"
#include "sdk/plugin_records.h"
#include "sdk/video_names.h"
#include "tests/support/temp_folder.h"

namespace {

// Renderer profiles: a master table whose codecs point elsewhere than the
// extensions (so the tests see which codec was asked), "renderer" renames
// MP3 and AVI, "tv" also has Matroska transcoded.
const char* const profiles_xml = R"(<profiles>
  <profile name="generic" default="true">
    <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
    <mime-type value="audio/mpeg"><extension>mp3</extension><codec>mp3</codec></mime-type>
    <mime-type value="video/x-msvideo"><extension>avi</extension><codec>xvid</codec></mime-type>
    <mime-type value="video/x-matroska"><extension>mkv</extension></mime-type>
  </profile>
  <profile name="renderer">
    <rename from="audio/mpeg" to="audio/mp3"/>
    <rename from="video/x-msvideo" to="video/avi"/>
  </profile>
  <profile name="tv">
    <transcode from="video/x-matroska" to="video/mpeg" extension="mpg" acodec="mp2" vcodec="mpeg2video"/>
  </profile>
</profiles>
)";

// Fixture that loads the profiles above from a file before each test and clears them with
// set_profiles(nullptr) afterwards. Because the profiles are set through free functions rather
// than held by an item, they would otherwise carry into later tests.
class MediaItem : public kr_test::temp_folder_test {
protected:
    // ASSERT in SetUp stops the test if the profile file fails to load, since every MIME check
    // below depends on it.
    void SetUp() override { ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles_xml))); }
    void TearDown() override { set_profiles(nullptr); }
};

TEST_F(MediaItem, DefaultsRootAndIds) {
    media_item item;
    EXPECT_EQ(item.row_id, -1);
    EXPECT_EQ(item.parent_row_id, -1);
    EXPECT_EQ(item.share_id, -1);
    EXPECT_EQ(item.file_size, 0);
    EXPECT_EQ(item.path, "");
    EXPECT_EQ(item.type, object_type_container);
    EXPECT_EQ(item.child_count, -1);
    EXPECT_TRUE(item.restricted);
    EXPECT_EQ(item.version, 1);
    EXPECT_EQ(item.track_index, 0);
    EXPECT_EQ(item.dynamic_range, 0);

    // An empty argument gives the fixed id 1000 with parent -1.
    media_item root = media_item::make_root("");
    EXPECT_EQ(root.type, object_type_container);
    EXPECT_EQ(root.id, "1000");
    EXPECT_EQ(root.parent_id, "-1");

    media_item track("M2$S1", "M2", "Song", object_type_audio_track);
    EXPECT_EQ(track.id, "M2$S1");
    EXPECT_EQ(track.title, "Song");
    EXPECT_EQ(track.row_id, -1);
    track.row_id = 42;
    track.parent_row_id = 7;
    // update_ids rewrites the text id and parent id from the row numbers, replacing M2$S1 and M2.
    track.update_ids();
    EXPECT_EQ(track.id, "42");
    EXPECT_EQ(track.parent_id, "7");

    // set_path also takes the part after the last slash as file_name, space included.
    track.set_path("/music/Artist/a b.mp3");
    EXPECT_EQ(track.path, "/music/Artist/a b.mp3");
    EXPECT_EQ(track.file_name, "a b.mp3");

    track.share_id = 3;
    track.dynamic_range = 2;
    track.duration = 200;
    track.compilation = true;
    // reset_numbers clears row id, duration and the compilation flag.
    track.reset_numbers();
    EXPECT_EQ(track.row_id, -1);
    EXPECT_EQ(track.duration, 0);
    EXPECT_FALSE(track.compilation);
    EXPECT_EQ(track.share_id, 3);       // left as it is
    EXPECT_EQ(track.dynamic_range, 2);  // left as it is

    media_item moved = std::move(track);
    EXPECT_EQ(moved.title, "Song");
    EXPECT_EQ(moved.path, "/music/Artist/a b.mp3");
}

TEST_F(MediaItem, ResourcesForAClientProfile) {
    media_item picture("1", "0", "p", object_type_picture);
    picture.set_path("/p/x.jpg");
    picture.file_size = 1234;
    picture.width = 640;
    picture.height = 480;
    picture.bits_per_pixel = 24;
    // An empty profile name selects the default profile, whose jpg entry gives image/jpeg.
    picture.build_resources("");
    // A picture gets a main resource and a thumbnail. The main one copies size, width, height and
    // bits per pixel, while bitrate stays 0.
    ASSERT_EQ(picture.resources.size(), 2u);
    EXPECT_EQ(picture.resources[0].kind, didl_resource::main_resource);
    EXPECT_EQ(picture.resources[0].mime_type, "image/jpeg");
    EXPECT_EQ(picture.resources[0].size, 1234);
    EXPECT_EQ(picture.resources[0].width, 640);
    EXPECT_EQ(picture.resources[0].bits_per_pixel, 24);
    EXPECT_EQ(picture.resources[0].bitrate, 0);
    didl_resource thumb;
    thumb.kind = didl_resource::thumbnail;
    thumb.mime_type = "image/jpeg";
    // The thumbnail carries only kind and MIME type, so it must equal a default resource with just
    // those two set.
    EXPECT_EQ(picture.resources[1], thumb);  // every number 0

    // Audio tracks are looked up by their audio codec, in the client's profile.
    media_item track("2", "0", "t", object_type_audio_track);
    // The .mka extension appears in no profile, so the MIME type must come from the mp3 audio
    // codec. The video codec and video bitrate play no part for a track.
    track.set_path("/m/t.mka");
    track.audio_codec = "mp3";
    track.video_codec = "xvid";
    track.audio_bitrate = 128000.9;
    track.video_bitrate = 99;
    track.sample_rate = 44100;
    track.channels = 2;
    track.duration = 180;
    track.build_resources("renderer");
    ASSERT_EQ(track.resources.size(), 1u);
    EXPECT_EQ(track.resources[0].mime_type, "audio/mp3");
    // 128000.9 becomes 128000: the double is truncated toward zero, not rounded.
    EXPECT_EQ(track.resources[0].bitrate, 128000);  // truncated
    EXPECT_EQ(track.resources[0].sample_rate, 44100);
    EXPECT_EQ(track.resources[0].channels, 2);
    EXPECT_EQ(track.resources[0].duration, 180);
    EXPECT_FALSE(track.resources[0].transcode);
    // Rebuilding replaces the earlier resources, and without the renderer's rename the generic
    // MIME type comes back.
    track.build_resources("");
    EXPECT_EQ(track.resources[0].mime_type, "audio/mpeg") << "the default profile";

    // Videos by their video codec; the transcode decision goes by the file.
    media_item video("3", "0", "v", object_type_video);
    video.set_path("/v/film.mkv");
    video.video_codec = "h264";
    video.audio_codec = "mp3";
    video.video_bitrate = 4000000.7;
    video.audio_bitrate = 1;
    // In the tv profile the mkv extension matches a transcode rule. The main resource therefore
    // takes the target MIME type and is flagged, and the h264 codec, found in no profile, does not
    // matter.
    video.build_resources("tv");
    ASSERT_EQ(video.resources.size(), 2u);
    EXPECT_EQ(video.resources[0].mime_type, "video/mpeg");
    EXPECT_EQ(video.resources[0].bitrate, 4000000);
    EXPECT_TRUE(video.resources[0].transcode);
    // Videos also get an image/jpeg thumbnail, which is not flagged for transcoding.
    EXPECT_EQ(video.resources[1].mime_type, "image/jpeg");
    EXPECT_FALSE(video.resources[1].transcode);
    // The renderer profile has no transcode rule, so the file's own generic MIME type stands.
    video.build_resources("renderer");
    EXPECT_EQ(video.resources[0].mime_type, "video/x-matroska");
    EXPECT_FALSE(video.resources[0].transcode);
    // With an unknown .bin extension the lookup falls back to the xvid codec. renderer renames the
    // result to video/avi, while tv has no rename and keeps the generic type.
    video.set_path("/v/clip.bin");
    video.video_codec = "xvid";
    EXPECT_EQ(video.client_mime_type("renderer"), "video/avi");
    EXPECT_EQ(video.client_mime_type("tv"), "video/x-msvideo");

    // Other types have no MIME type of their own, whatever the file.
    media_item audio_item("4", "0", "a", object_type_audio_item);
    audio_item.set_path("/m/t.mp3");
    audio_item.audio_codec = "mp3";
    audio_item.audio_bitrate = 5000;
    audio_item.build_resources("");
    ASSERT_EQ(audio_item.resources.size(), 1u);
    // An audio item, unlike an audio track, gets the octet-stream fallback and a zero bitrate,
    // even with an mp3 file and codec.
    EXPECT_EQ(audio_item.resources[0].mime_type, "application/octet-stream");
    EXPECT_EQ(audio_item.resources[0].bitrate, 0);

    // Types 4 to 10 get no resources at all: build_resources clears the list, including the
    // placeholder pushed in first.
    for (int type = 4; type <= 10; ++type) {
        media_item folder("5", "0", "f", type);
        folder.resources.push_back(didl_resource());
        folder.build_resources("");
        EXPECT_TRUE(folder.resources.empty()) << type;
    }
    // Type 0, 12 and -1 make build_resources throw invalid_argument.
    for (int type : {0, 12, -1}) {
        media_item bad("6", "0", "b", type);
        EXPECT_THROW(bad.build_resources(""), std::invalid_argument) << type;
    }

    // Without profiles nothing is known and nothing is transcoded.
    set_profiles(nullptr);
    video.set_path("/v/film.mkv");
    video.build_resources("tv");
    ASSERT_EQ(video.resources.size(), 2u);
    // Without profiles, both the main resource and the thumbnail fall back to
    // application/octet-stream, and the mkv transcode flag is no longer set.
    EXPECT_EQ(video.resources[0].mime_type, "application/octet-stream");
    EXPECT_FALSE(video.resources[0].transcode);
    EXPECT_EQ(video.resources[1].mime_type, "application/octet-stream");
}

// The container owns its data in a vector, so a copy does not share bytes with the original.
TEST(Container, DefaultsAndOwnedData) {
    container c;
    EXPECT_EQ(c.id, -1);
    EXPECT_EQ(c.type, 0);
    EXPECT_FALSE(c.user_thumbnail);
    EXPECT_FALSE(c.has_data);
    EXPECT_EQ(c.version, 1);
    EXPECT_EQ(c.data_size, 0);
    EXPECT_TRUE(c.data.empty());
    const unsigned char bytes[] = {1, 2, 3};
    c.set_data(bytes, sizeof(bytes));
    container copy = c;
    // A null pointer empties the data whatever length is passed, and the copy made earlier still
    // holds 1, 2, 3.
    c.set_data(nullptr, 5);
    EXPECT_TRUE(c.data.empty());
    EXPECT_EQ(copy.data, (std::vector<unsigned char>{1, 2, 3}));
}

TEST_F(MediaItem, PluginRecordsConvert) {
    // The null title and genre pointers come out as empty strings. The other fields land, by
    // position, in artist, album, extra, path, size, duration and type.
    plugin_media_record record{17,          nullptr,       "Artist", "Album", nullptr,
                               "{\"k\":1}", "/p/song.mp3", 4096,     99,      object_type_audio_track};
    media_item item;
    item.row_id = 5;
    item.album = "old";
    // Conversion overwrites the fields it carries (album "old" becomes "Album") and derives
    // file_name from the path, leaving row_id at 5.
    plugin_item_to_media_item(record, item);
    EXPECT_EQ(item.title, "");
    EXPECT_EQ(item.artist, "Artist");
    EXPECT_EQ(item.album, "Album");
    EXPECT_EQ(item.genre, "");
    EXPECT_EQ(item.extra, "{\"k\":1}");
    EXPECT_EQ(item.path, "/p/song.mp3");
    EXPECT_EQ(item.file_name, "song.mp3");
    EXPECT_EQ(item.file_size, 4096);
    EXPECT_EQ(item.duration, 99);
    EXPECT_EQ(item.type, object_type_audio_track);
    EXPECT_EQ(item.row_id, 5);  // nothing else changes

    // The record has no MIME text, yet the result is image/jpeg, matching the profile entry for
    // the path's extension. The path fills both the source and send paths.
    plugin_resource_record resource{1, 0, 320, 200, 12, "/p/pic.jpg"};
    upnp_download_info info;
    plugin_resource_to_resource(resource, info);
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.mime_type, "image/jpeg");
    EXPECT_EQ(info.source_path, "/p/pic.jpg");
    EXPECT_EQ(info.send_path, "/p/pic.jpg");
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 200);
    EXPECT_EQ(info.duration, 12);

    // With a null path the info is left as it was: kind and width keep their defaults, and the
    // preset MIME type survives.
    plugin_resource_record none{1, 0, 1, 1, 1, nullptr};
    upnp_download_info empty;
    empty.mime_type = "kept";
    plugin_resource_to_resource(none, empty);
    EXPECT_EQ(empty.kind, 0);
    EXPECT_EQ(empty.mime_type, "kept");
    EXPECT_EQ(empty.width, 0);
}

TEST(VideoNames, TagsSeasonsEpisodesAndTitles) {
    struct row {
        const char* name;
        const char* tag;
        int season;
        int episode;
    };
    // Only upper-case S and E form a tag, and a tag needs digits on both sides. The first tag
    // wins. A season that overflows int reads as -1 while the tag text is still returned.
    for (const row& r : {row{"Show S01E05 x", "S01E05", 1, 5}, row{"s01e02", "", -1, -1}, row{"S1E2", "S1E2", 1, 2},
                         row{"A S02E03 B S04E05", "S02E03", 2, 3}, row{"No tag here", "", -1, -1},
                         row{"Show.S10E100.mkv", "S10E100", 10, 100},
                         row{"S99999999999E1", "S99999999999E1", -1, 1},  // does not fit an int
                         row{"SE1 S1E", "", -1, -1}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(video_episode_tag(r.name), r.tag);
        EXPECT_EQ(video_season(r.name), r.season);
        EXPECT_EQ(video_episode(r.name), r.episode);
    }
    // Episode tags and parenthesised groups are removed, then the ends are trimmed.
    EXPECT_EQ(clean_video_title("Show S02E03 (4K)"), "Show");
    EXPECT_EQ(clean_video_title("Film (3D) (EN,FR)"), "Film");
    // Only the ends are trimmed. The spaces around the removed tag and group stay, giving A, four
    // spaces, then B.
    EXPECT_EQ(clean_video_title("  A  S01E01  B (FR) "), "A    B");  // inner spaces stay
    // Every tag is removed, not only the first, and the spaces left around x are trimmed.
    EXPECT_EQ(clean_video_title("S01E01 x S01E01"), "x");
    EXPECT_EQ(clean_video_title(""), "");
}

}  // namespace
