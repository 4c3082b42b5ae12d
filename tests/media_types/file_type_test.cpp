// Renderer profiles and MIME types: loading profiles.xml, the default
// profile, client detection and the per-client answers.
#include "media_types/file_type.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_file.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

// The profiles mix element case (MIME-TYPE and mime-type). main has eight MIME entries, one with
// no value. tv adds detectors, one with an empty field, removals, renames, three transcode rules
// (the flac one without extension), its own avi entry and settings. console has two required
// detectors, and the last profile has no name.
const char* const fixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<Profiles>
  <comment/>
  <profile name="main">
    <MIME-TYPE value="audio/mpeg">
      <extension>MP3</extension>
      <codec>mp3</codec>
      <dlna_org.pn>MP3</dlna_org.pn>
    </MIME-TYPE>
    <mime-type value="video/x-msvideo">
      <extension>avi</extension>
      <codec>xvid</codec>
      <dlna_org.pn>AVI_FULL</dlna_org.pn>
      <dlna_org.pn size="THUMB">AVI_TN</dlna_org.pn>
    </mime-type>
    <mime-type value="video/x-matroska"><extension>mkv</extension></mime-type>
    <mime-type value="audio/flac"><extension>flac</extension></mime-type>
    <mime-type value="application/json"><extension>json</extension></mime-type>
    <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
    <mime-type value="image/png"><extension>png</extension></mime-type>
    <mime-type><extension>nov</extension></mime-type>
  </profile>
  <profile name="tv">
    <detector field="User-Agent" value="ACME-TV"/>
    <detector field="X-AV-Client-Info" value="acme"/>
    <detector field="" value="ignored"/>
    <remove mime-type="audio/flac"/>
    <rename from="video/x-msvideo" to="video/avi"/>
    <rename from="video/x-matroska" to="video/mkv"/>
    <transcode from="video/x-matroska" to="video/mpeg" extension="mpg" acodec="mp2" vcodec="mpeg2video"/>
    <transcode from="audio/mpeg" to="audio/wav" extension="wav" script="towav"/>
    <transcode from="audio/flac" to="audio/wav" acodec="a" vcodec="v"/>
    <mime-type value="video/divx">
      <extension>avi</extension>
      <dlna_org.pn size="thumb"></dlna_org.pn>
    </mime-type>
    <settings>
      <description><model_name>M</model_name><manufacturer>A</manufacturer></description>
      <navigation><music>7</music></navigation>
      <viewport width="1280" height="720"/>
    </settings>
  </profile>
  <profile name="console">
    <detector field="User-Agent" value="Console" required="1"/>
    <detector field="X-Model" value="v2" required="true"/>
  </profile>
  <profile>
    <detector field="User-Agent" value="Nameless"/>
  </profile>
</Profiles>
)";

// Each test loads the fixture from a temporary file. TearDown clears the global set so no later
// test sees it.
class FileTypes : public kr_test::temp_folder_test {
protected:
    void SetUp() override { ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", fixture))); }
    void TearDown() override { set_profiles(nullptr); }
};

// Request headers as an HTTP message holds them: by lower-case name.
std::map<std::string, std::string> headers(std::initializer_list<std::pair<const char*, const char*>> list) {
    // Names are stored lower-cased and values as given, so detection has to ignore case in the
    // values itself.
    std::map<std::string, std::string> m;
    for (const auto& [name, value] : list) m[str_utils::to_lower(name)] = value;
    return m;
}

}  // namespace

TEST_F(FileTypes, LoadsProfilesAndPicksTheDefault) {
    auto set = current_profiles();
    ASSERT_EQ(set->profiles().size(), 3u) << "the nameless profile is skipped";
    EXPECT_EQ(default_profile_name(), "main") << "no default attribute: the first profile";
    // Profile names are matched ignoring case: "TV" finds "tv".
    auto tv = find_profile("TV");
    ASSERT_TRUE(tv);
    EXPECT_EQ(tv->detectors.size(), 2u);
    EXPECT_EQ(tv->model_name, "M");
    EXPECT_EQ(tv->manufacturer, "A");
    EXPECT_EQ(tv->music_root, "7");
    EXPECT_EQ(tv->viewport_width, 1280);
    EXPECT_EQ(tv->viewport_height, 720);
    // The fixture gives tv three transcode rules, and the flac one has no extension.
    EXPECT_EQ(tv->transcodes.size(), 2u) << "a rule without extension is never loaded";
    EXPECT_EQ(set->profiles()[0].mime_types.size(), 7u) << "an entry without value is skipped";

    // With several default attributes the last true one wins, and "1" and "TRUE" both count as
    // true.
    const std::string two_defaults =
        "<profiles><profile name='a' default='1'/><profile name='b' default='TRUE'/><profile name='c'/></profiles>";
    ASSERT_TRUE(load_profiles(tmp.write_file("two.xml", two_defaults)));
    EXPECT_EQ(default_profile_name(), "b");
}

// Each bad file makes load_profiles fail and log a message ending in the path, while the profiles
// loaded by SetUp stay in use. The bad files are unclosed XML, a wrong root, a profile with no
// name and very deep nesting.
TEST_F(FileTypes, FailedReloadKeepsThePreviousProfiles) {
    struct {
        const char* content;
        const char* error;
    } cases[] = {
        {"<profiles><profile name='x'>", "Unable to load file "},
        {"<other><profile name='x'/></other>", "No profiles found in "},
        {"<profiles><profile/></profiles>", "No profiles found in "},
        {nullptr, "Unable to load file "},  // nested deeper than the parser takes
    };
    std::string deep = "<profiles>";
    // 5000 unclosed nested profile elements build the deep input.
    for (int i = 0; i < 5000; ++i) deep += "<profile>";
    for (const auto& c : cases) {
        kr_test::log_file log(log_info);
        const std::string content = c.content ? c.content : deep;
        const std::string path = tmp.write_file("bad.xml", content);
        EXPECT_FALSE(load_profiles(path)) << content.substr(0, 40);
        EXPECT_TRUE(log.contains(c.error + path)) << content.substr(0, 40);
        EXPECT_EQ(default_profile_name(), "main") << content.substr(0, 40);
        EXPECT_EQ(get_mime_type("a.mp3"), "audio/mpeg") << content.substr(0, 40);
    }
    // A missing file fails too and still leaves the three fixture profiles.
    EXPECT_FALSE(load_profiles(tmp.file("missing.xml")));
    EXPECT_EQ(current_profiles()->profiles().size(), 3u);
}

// A detector matches when its text appears in the header value, ignoring case, and one
// non-required detector is enough. Required ones must all match, so "Console" alone falls back to
// the default, "main". The nameless profile was never loaded, and no headers also give the
// default.
TEST_F(FileTypes, ClientDetection) {
    struct {
        std::map<std::string, std::string> request;
        const char* profile;
    } cases[] = {
        {headers({{"User-Agent", "some acme-tv/2.0"}}), "tv"},
        {headers({{"X-AV-Client-Info", "ACME model"}}), "tv"},
        {headers({{"User-Agent", "Console"}, {"X-Model", "V2"}}), "console"},
        {headers({{"User-Agent", "Console"}}), "main"},
        {headers({{"User-Agent", "Nameless"}}), "main"},
        {headers({}), "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(find_client_profile(c.request), c.profile);
    // With no profiles loaded, detection returns an empty name and MIME lookup falls back to
    // application/octet-stream.
    set_profiles(nullptr);
    EXPECT_EQ(find_client_profile(headers({{"User-Agent", "acme-tv"}})), "");
    EXPECT_EQ(get_mime_type("a.mp3"), "application/octet-stream");
}

// The MIME type comes from the extension, ignoring case, or from the codec. The codec is trimmed
// and its case ignored, and an unknown codec falls back to the extension. A name that is only
// ".json" counts as that extension. The kind follows the MIME's top-level type, and application
// types give none.
TEST_F(FileTypes, MimeTypesAndMediaKinds) {
    struct {
        const char* path;
        const char* codec;
        const char* mime;
        media_kind kind;
    } cases[] = {
        {"x/song.MP3", "", "audio/mpeg", media_kind_audio},
        {"x/clip.avi", "", "video/x-msvideo", media_kind_video},
        {"x/clip.bin", "xvid", "video/x-msvideo", media_kind_video},
        {"x/clip.avi", " XVID ", "video/x-msvideo", media_kind_video},
        {"x/song.mp3", "unknown", "audio/mpeg", media_kind_audio},
        {".json", "", "application/json", media_kind_none},
        {"x/noext", "", "application/octet-stream", media_kind_none},
        {"x/photo.JPG", "", "image/jpeg", media_kind_image},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_mime_type(c.path, c.codec), c.mime) << c.path;
        EXPECT_EQ(media_type_of_file(c.path, c.codec), c.kind) << c.path;
    }
    // Each numeric code gives the MIME type of an entry loaded in the profile, and codes with no
    // such entry give application/octet-stream.
    EXPECT_EQ(image_mime_type(2), "image/jpeg");
    EXPECT_EQ(image_mime_type(3), "image/png");
    EXPECT_EQ(image_mime_type(5), "application/octet-stream") << "no gif entry in the fixture";
    EXPECT_EQ(image_mime_type(4), "application/octet-stream");

    kr_test::log_file log(log_info);
    // A playlist type gives none even though it starts with "audio/". The type's case doesn't
    // count, and a value without a slash logs an error.
    EXPECT_EQ(media_type_of_mime("audio/x-mpegurl"), media_kind_none);
    EXPECT_EQ(media_type_of_mime("AUDIO/mp4"), media_kind_audio);
    EXPECT_EQ(media_type_of_mime("image/png"), media_kind_image);
    EXPECT_EQ(media_type_of_mime("video/x"), media_kind_video);
    EXPECT_EQ(media_type_of_mime("text/plain"), media_kind_none);
    EXPECT_EQ(media_type_of_mime("bogus"), media_kind_none);
    EXPECT_TRUE(log.contains("[ERR] Incorrect mime type bogus"));
}

// For a client, a transcode target comes first and the client's own entry beats the default's. A
// removed type becomes application/octet-stream, an unknown profile uses the default, and an
// unknown codec is retried by extension.
TEST_F(FileTypes, ClientMimeTypes) {
    struct {
        const char* profile;
        const char* path;
        const char* codec;
        const char* mime;
    } cases[] = {
        {"tv", "a.mkv", "", "video/mpeg"},                 // transcode beats rename
        {"tv", "a.avi", "", "video/divx"},                 // the client's own entry
        {"tv", "a.flac", "", "application/octet-stream"},  // removed
        {"tv", "a.mp3", "", "audio/wav"},
        {"tv", "a.avi", "nocodec", "video/divx"},  // second try by extension
        {"console", "a.avi", "", "video/x-msvideo"},
        {"nobody", "a.mkv", "", "video/x-matroska"},
        {"tv", "a.xyz", "", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(client_mime_type(c.profile, c.path, c.codec), c.mime) << c.path;

    // With the size flag true the thumb entry is chosen, and its size attribute matches either
    // case. tv's divx thumb entry is empty and main has no divx, so the result is "". Types
    // missing from tv are looked up in the default, and the MIME lookup ignores case.
    EXPECT_EQ(dlna_profile_name("tv", "video/divx", true), "") << "nothing in tv nor in the default";
    EXPECT_EQ(dlna_profile_name("tv", "video/x-msvideo", true), "AVI_TN") << "falls back to the default";
    EXPECT_EQ(dlna_profile_name("tv", "Video/X-MSVIDEO", false), "AVI_FULL");
    EXPECT_EQ(dlna_profile_name("main", "audio/mpeg", false), "MP3");
    EXPECT_EQ(dlna_profile_name("main", "image/gif", false), "");

    // find_mime_entry takes the extension with its dot and searches the client's own entries
    // first.
    auto entry = find_mime_entry("tv", ".avi", "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value, "video/divx");
    EXPECT_FALSE(find_mime_entry("main", ".xyz", ""));
}

TEST_F(FileTypes, TranscodeSettings) {
    std::string mime, target, ext, acodec, vcodec, script;
    // Returns 1 for the mkv rule, which names codecs, and fills the source MIME, target, extension
    // and codecs.
    EXPECT_EQ(transcode_settings("tv", "a.mkv", mime, target, ext, acodec, vcodec, script), 1);
    EXPECT_EQ(mime, "video/x-matroska");
    EXPECT_EQ(target, "video/mpeg");
    EXPECT_EQ(ext, "mpg");
    EXPECT_EQ(acodec, "mp2");
    EXPECT_EQ(vcodec, "mpeg2video");
    // Returns 2 for the mp3 rule, which names a script.
    EXPECT_EQ(transcode_settings("tv", "a.mp3", mime, target, ext, acodec, vcodec, script), 2);
    EXPECT_EQ(script, "towav");
    // 0 means no rule: avi has none in tv, and an unknown profile has none at all.
    EXPECT_EQ(transcode_settings("tv", "a.avi", mime, target, ext, acodec, vcodec, script), 0);
    EXPECT_EQ(transcode_settings("nobody", "a.mkv", mime, target, ext, acodec, vcodec, script), 0);
    EXPECT_TRUE(needs_transcoding("TV", "b.mkv"));
    // The flac rule was never loaded because it has no extension.
    EXPECT_FALSE(needs_transcoding("tv", "b.flac"));
}

// The shipped file lies next to the test binary. Installing copies it when the target is absent,
// and the copy loads with "generic" as its default.
TEST_F(FileTypes, ShippedDefaultProfilesInstallAndLoad) {
    const std::string shipped = module_folder() + "/profiles.xml";
    ASSERT_TRUE(file_exists(shipped)) << "data/profiles.xml is copied beside the binaries";
    const std::string target = tmp.file("data/profiles.xml");
    ASSERT_TRUE(create_folder(tmp.file("data/")));
    ASSERT_TRUE(install_default_profiles(target, shipped));
    ASSERT_TRUE(load_profiles(target));
    EXPECT_EQ(default_profile_name(), "generic");
    EXPECT_EQ(get_mime_type("a.mp3"), "audio/mpeg");
    EXPECT_EQ(get_mime_type(".html"), "text/html");
    EXPECT_EQ(get_mime_type(".xml"), "text/xml");
    EXPECT_EQ(get_mime_type(".json"), "application/json");
    EXPECT_EQ(image_mime_type(5), "image/gif");
    EXPECT_EQ(media_type_of_file("a.mkv"), media_kind_video);
    EXPECT_EQ(media_type_of_file("a.m3u"), media_kind_none);
    EXPECT_EQ(find_client_profile(headers({{"User-Agent", "Xbox/2.0.4548.0 UPnP/1.0 Xbox/2.0.4548.0"}})), "xbox");
    EXPECT_EQ(find_client_profile(headers({{"User-Agent", "SEC_HHP_[TV]Samsung/1.0"}})), "samsung");
    EXPECT_EQ(dlna_profile_name("xbox", "image/jpeg", true), "JPEG_TN");

    // An existing copy is kept as the user edited it.
    tmp.write_file("data/profiles.xml", "<profiles><profile name='mine'/></profiles>");
    // An existing target is kept, so the user's single profile becomes the default.
    ASSERT_TRUE(install_default_profiles(target, shipped));
    ASSERT_TRUE(load_profiles(target));
    EXPECT_EQ(default_profile_name(), "mine");
    // With neither the target folder nor the source file present, installing returns false.
    EXPECT_FALSE(install_default_profiles(tmp.file("other/profiles.xml"), tmp.file("nothing.xml")));
}
