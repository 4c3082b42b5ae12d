// The media parser on files made at test time: tones and videos from
// ffmpeg, tags written with TagLib here, pictures with hand-built EXIF
// blocks, and damaged or hostile files.
#include "metadata/media_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "media_types/file_type.h"
#include "tests/support/exif_builder.h"
#include "tests/support/log_file.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

using namespace TagLib;

namespace {

using bytes_t = std::vector<unsigned char>;
using tag_editor = std::function<void(ID3v2::Tag*)>;

// Builds TagLib strings from UTF-8, so non-ASCII titles keep their characters.
String utf8(const std::string& text) { return String(text, String::UTF8); }

// Wraps raw bytes in a ByteVector; the size is narrowed to unsigned int.
ByteVector bytes_of(const std::string& data) { return ByteVector(data.data(), static_cast<unsigned int>(data.size())); }

void set_frame(ID3v2::Tag* tag, const char* id, const std::string& text) {
    // Any frame with the same ID is removed first, so each ID holds one frame and a case can
    // overwrite an earlier value; the tag owns the new frame once it is added.
    tag->removeFrames(id);
    auto* frame = new ID3v2::TextIdentificationFrame(id, String::UTF8);
    frame->setText(utf8(text));
    tag->addFrame(frame);
}

// The local calendar date of the file's birth time (else its last write
// time), as the parser's date fallback gives it.
std::string creation_date(const std::string& path) {
    struct statx stx;
    // On failure the result is "?", which no parsed date equals, so the comparison fails visibly.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return "?";
    // The birth time is used only when statx reports it and it is non-zero; otherwise the
    // modification time is used.
    const bool born = (stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec != 0;
    const time_t t = static_cast<time_t>(born ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec);
    struct tm tm;
    localtime_r(&t, &tm);
    char text[48];
    // Zero-padded year-month-day in local time; tm_mon counts from 0, so a tm_mon of 6 prints as
    // 07.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

// Generated files go below share/ in the temporary folder, and root points there, so albums are
// measured from it.
class MediaParserTest : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // profiles.xml is loaded from the binaries' folder, and the test stops when it is absent.
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml")) << "data/profiles.xml beside the binaries";
        root.path = tmp.path() + "share";
        root.share_id = 1001;
    }
    // Clears the profiles SetUp installed, so no test starts with another's.
    void TearDown() override { set_profiles(nullptr); }

    // A short tone in the format of the name's extension, made once per
    // extension; MP3s come without a tag.
    std::string audio(const std::string& name) {
        // The extension includes its dot; the name must contain a dot, otherwise substr throws.
        const std::string ext = name.substr(name.rfind('.'));
        // A reference into the cache, so each extension's tone is generated once and reused.
        std::string& bytes = tones_[ext];
        if (bytes.empty()) {
            std::vector<std::string> args;
            if (ext == ".mp3") args = {"-id3v2_version", "0"};
            // The tone is made once as a source file in tmp; the extra arguments are used only for
            // MP3.
            const std::string made = kr_test::make_tone(tmp.file("source" + ext), 1.0, "", args);
            bytes = kr_test::temp_folder::read_file(made);
        }
        // Every call writes its own copy under share/, so tag edits never reach the cached bytes.
        return tmp.write_file("share/" + name, bytes);
    }
    // A tagless MP3 with an ID3v2.4 tag written by TagLib.
    std::string mp3(const std::string& name, const tag_editor& edit) {
        const std::string path = audio(name);
        // The file is opened without reading audio properties, and the ID3v2 tag is created if
        // absent. Only that tag is saved, as version 2.4, without stripping other tags.
        MPEG::File file(path.c_str(), false);
        EXPECT_TRUE(file.isValid());
        edit(file.ID3v2Tag(true));
        EXPECT_TRUE(file.save(MPEG::File::ID3v2, File::StripNone, ID3v2::v4, File::DoNotDuplicate));
        return path;
    }
    // A picture below share/ (folders made as needed).
    std::string picture(const std::string& name, int width, int height) {
        // The empty file that write_file creates, with its folders, is filled by make_picture,
        // which returns the path or an empty string on failure.
        return kr_test::make_picture(tmp.write_file("share/" + name, ""), width, height);
    }
    std::string write(const std::string& name, const bytes_t& bytes) {
        return tmp.write_file("share/" + name, std::string(bytes.begin(), bytes.end()));
    }

    // The parse of a file into a fresh item.
    bool parse(const std::string& path, media_item& item) {
        // The item is reset so fields from an earlier parse cannot leak into this one; root
        // supplies the folder the album is measured from.
        item = media_item();
        item.set_path(path);
        return media_parser::parse(path, root, item);
    }

    // Tests may change root between parses; AlbumIsThePathBelowTheRoot does this for each case.
    crawl_root root;

private:
    std::map<std::string, std::string> tones_;
};

// ---------------------------------------------------------------------------
// Music

TEST_F(MediaParserTest, Mp3WithId3v2) {
    // The title holds UTF-8 bytes; TCON "(17)" must come out as a genre name and the TDRC year as
    // a full date with month and day 01.
    const std::string path = mp3("song.mp3", [](ID3v2::Tag* tag) {
        set_frame(tag, "TIT2", "Song \xC3\xA9t\xC3\xA9");  // "Song été"
        set_frame(tag, "TPE1", "Band");
        set_frame(tag, "TALB", "Album");
        set_frame(tag, "TRCK", "3/12");
        set_frame(tag, "TPOS", "2/2");
        set_frame(tag, "TCON", "(17)");
        set_frame(tag, "TDRC", "1999");
        // A 2000-byte picture frame whose presence must not disturb any other field.
        auto* apic = new ID3v2::AttachedPictureFrame;
        apic->setMimeType("image/jpeg");
        apic->setPicture(bytes_of(std::string(2000, 'x')));
        tag->addFrame(apic);
    });
    media_item item;
    ASSERT_TRUE(parse(path, item));
    EXPECT_EQ(object_type_audio_track, item.type);
    EXPECT_EQ("Song \xC3\xA9t\xC3\xA9", item.title);
    EXPECT_EQ("Band", item.artist) << "no TPE2: the artist takes the performer";
    EXPECT_EQ("Band", item.performer);
    EXPECT_EQ("Album", item.album);
    // From "3/12" and "2/2", only the first number is kept.
    EXPECT_EQ(3, item.track_index);
    EXPECT_EQ(2, item.album_index);
    EXPECT_EQ("Rock", item.genre);
    EXPECT_EQ("1999-01-01", item.date);
    EXPECT_FALSE(item.compilation);
    EXPECT_EQ("MP3", item.audio_codec);
    // MP3 reports no bits per sample, so the value is 0.
    EXPECT_EQ(0, item.bits_per_sample);
    // The generated tone is one second of mono audio at 44100 Hz.
    EXPECT_EQ(1, item.duration);
    EXPECT_EQ(44100, item.sample_rate);
    EXPECT_EQ(1, item.channels);
    EXPECT_GT(item.audio_bitrate, 0);
    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // Size and modification time come from the file itself.
    EXPECT_EQ(st.st_size, item.file_size);
    EXPECT_EQ(st.st_mtime, item.last_modification);
    EXPECT_EQ("", item.video_codec);
}

TEST_F(MediaParserTest, Mp3DatesGenresAndCompilation) {
    struct test_case {
        std::string frame, value;
        std::string date, genre;  // "" = the creation date / no genre
        bool compilation;
    };
    // An empty expected date means the creation-date fallback. "99" reads as 2099, while partial
    // dates, impossible months or days, slashes and times are all rejected.
    const std::vector<test_case> cases = {
        {"TDRC", "1999", "1999-01-01", "", false},
        {"TDRC", "99", "2099-01-01", "", false},
        {"TDRC", "1999-07", "", "", false},
        {"TDRC", "2014-07-21", "2014-07-21", "", false},
        {"TDRC", "2014-13-21", "", "", false},
        {"TDRC", "2014-12-32", "", "", false},
        {"TDRC", "2014/12/01", "", "", false},
        {"TDRC", "1999-07-21T10:00", "", "", false},
        {"TCON", "(17)", "", "Rock", false},
        {"TCON", "17", "", "Rock", false},
        {"TCON", "0", "", "Blues", false},
        {"TCON", "(147)", "", "Synthpop", false},
        {"TCON", "Rock", "", "Rock", false},
        // TagLib itself turns "(n)" into "n" when it reads TCON (and drops a
        // number it has no name for), so a bare number stands for those.
        {"TCON", "200", "", "200", false},
        {"TCON", "148", "", "148", false},
        {"TCON", "99999999999999999999", "", "99999999999999999999", false},
        {"TCON", "1x", "", "1x", false},
        {"TCMP", "1", "", "", true},
        {"TCMP", "0", "", "", false},
    };
    // Each case gets its own file name, since the tone bytes are cached but each case writes its
    // own tag.
    int n = 0;
    for (const test_case& c : cases) {
        const std::string path = mp3("case" + std::to_string(n++) + ".mp3", [&](ID3v2::Tag* tag) {
            set_frame(tag, "TIT2", "Song");
            set_frame(tag, "TPE1", "Band");
            set_frame(tag, c.frame.c_str(), c.value);
        });
        media_item item;
        ASSERT_TRUE(parse(path, item)) << c.frame << "=" << c.value;
        EXPECT_EQ(c.date.empty() ? creation_date(path) : c.date, item.date) << c.frame << "=" << c.value;
        EXPECT_EQ(c.genre, item.genre) << c.frame << "=" << c.value;
        EXPECT_EQ(c.compilation, item.compilation) << c.frame << "=" << c.value;
    }
}

// With TPE2 present, the artist takes it while the performer stays TPE1; with only TPE2, both take
// it.
TEST_F(MediaParserTest, Mp3AlbumArtistAndTrackArtist) {
    const std::string both = mp3("both.mp3", [](ID3v2::Tag* tag) {
        set_frame(tag, "TIT2", "Song");
        set_frame(tag, "TPE1", "Singer");
        set_frame(tag, "TPE2", "Various");
    });
    const std::string album_artist_only = mp3("album.mp3", [](ID3v2::Tag* tag) {
        set_frame(tag, "TIT2", "Song");
        set_frame(tag, "TPE2", "Various");
    });
    media_item item;
    ASSERT_TRUE(parse(both, item));
    EXPECT_EQ("Various", item.artist);
    EXPECT_EQ("Singer", item.performer);
    ASSERT_TRUE(parse(album_artist_only, item));
    EXPECT_EQ("Various", item.artist);
    EXPECT_EQ("Various", item.performer);
}

TEST_F(MediaParserTest, Mp3FallsBackToTheOtherTags) {
    // ID3v1 only: every field from it. Its bytes are UTF-8 when they are
    // that, else Windows-1252.
    struct v1_case {
        std::string stored, expected;
    };
    const std::vector<v1_case> texts = {
        {"Caf\xE9", "Caf\xC3\xA9"},          // Latin-1
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},      // UTF-8 bytes
        {"\x80 Euro", "\xE2\x82\xAC Euro"},  // Windows-1252
    };
    int n = 0;
    for (const v1_case& c : texts) {
        const std::string path = audio("v1_" + std::to_string(n++) + ".mp3");
        {
            MPEG::File file(path.c_str(), false);
            ID3v1::Tag* tag = file.ID3v1Tag(true);
            // Latin1 turns each stored byte into one character, so the ID3v1 tag holds exactly
            // these bytes.
            tag->setTitle(String(c.stored, String::Latin1));
            tag->setArtist("Band");
            tag->setAlbum("Album");
            tag->setGenre("Jazz");
            tag->setYear(1987);
            tag->setTrack(7);
            ASSERT_TRUE(file.save(MPEG::File::ID3v1, File::StripNone));
        }
        media_item item;
        ASSERT_TRUE(parse(path, item));
        EXPECT_EQ(c.expected, item.title);
        EXPECT_EQ("Band", item.artist);
        EXPECT_EQ("Band", item.performer);
        EXPECT_EQ("Album", item.album);
        EXPECT_EQ("Jazz", item.genre);
        EXPECT_EQ("1987-01-01", item.date);
        EXPECT_EQ(7, item.track_index);
    }

    // An ID3v2 title without any artist: the combined tag fills the artist
    // from ID3v1 and keeps the ID3v2 title; the disc number stays.
    const std::string mixed = mp3("mixed.mp3", [](ID3v2::Tag* tag) {
        set_frame(tag, "TIT2", "Title v2");
        set_frame(tag, "TPOS", "4");
        set_frame(tag, "TCMP", "1");
    });
    {
        // The ID3v1 tag is added after the ID3v2 tag is written, and its title must lose to the
        // ID3v2 title.
        MPEG::File file(mixed.c_str(), false);
        file.ID3v1Tag(true)->setTitle("Title v1");
        file.ID3v1Tag(true)->setArtist("Artist v1");
        ASSERT_TRUE(file.save(MPEG::File::ID3v1, File::StripNone));
    }
    media_item item;
    ASSERT_TRUE(parse(mixed, item));
    EXPECT_EQ("Title v2", item.title);
    EXPECT_EQ("Artist v1", item.artist);
    EXPECT_EQ("Artist v1", item.performer);
    EXPECT_EQ(4, item.album_index);
    EXPECT_TRUE(item.compilation);
    EXPECT_EQ(creation_date(mixed), item.date) << "no year anywhere: \"0\", then the creation date";
}

TEST_F(MediaParserTest, M4aTags) {
    struct test_case {
        bool album_artist;
        std::string artist, performer;
    };
    // Two runs: with aART the artist is "Various" and the performer "Singer"; without it, both are
    // "Singer".
    for (const test_case& c : {test_case{true, "Various", "Singer"}, test_case{false, "Singer", "Singer"}}) {
        const std::string path = audio(c.album_artist ? "with.m4a" : "without.m4a");
        {
            MP4::File file(path.c_str());
            ASSERT_TRUE(file.isValid());
            MP4::Tag* tag = file.tag();
            tag->setTitle(utf8("Tr\xC3\xA4ume"));
            tag->setArtist("Singer");
            tag->setAlbum("Album");
            tag->setYear(2003);
            tag->setTrack(5);
            if (c.album_artist) tag->setItem("aART", MP4::Item(StringList("Various")));
            // Disc 2 of 3, the compilation flag and a 500-byte cover; album_index 2 and
            // compilation true must come back.
            tag->setItem("disk", MP4::Item(2, 3));
            tag->setItem("cpil", MP4::Item(true));
            MP4::CoverArtList covers;
            covers.append(MP4::CoverArt(MP4::CoverArt::JPEG, bytes_of(std::string(500, 'c'))));
            tag->setItem("covr", MP4::Item(covers));
            ASSERT_TRUE(file.save());
        }
        media_item item;
        ASSERT_TRUE(parse(path, item));
        EXPECT_EQ(object_type_audio_track, item.type);
        EXPECT_EQ("Tr\xC3\xA4ume", item.title);
        EXPECT_EQ(c.artist, item.artist);
        EXPECT_EQ(c.performer, item.performer);
        EXPECT_EQ("Album", item.album);
        EXPECT_EQ("2003-01-01", item.date);
        EXPECT_EQ(5, item.track_index);
        EXPECT_EQ(2, item.album_index);
        EXPECT_TRUE(item.compilation);
        // This file's audio codec is reported as "MP4".
        EXPECT_EQ("MP4", item.audio_codec);
        EXPECT_EQ(1, item.duration);
        EXPECT_EQ(44100, item.sample_rate);
        EXPECT_GT(item.audio_bitrate, 0);
        EXPECT_EQ(0, item.bits_per_sample);
    }
}

// ---------------------------------------------------------------------------
// Files that are not stored

TEST_F(MediaParserTest, FilesNotStored) {
    // The log is captured so the test can tell a rejection without a warning from one with a
    // warning.
    kr_test::log_file log;
    const std::string no_title = mp3("no_title.mp3", [](ID3v2::Tag* tag) { set_frame(tag, "TPE1", "Band"); });
    const std::string untagged = audio("untagged.mp3");
    const std::string untagged_m4a = audio("untagged.m4a");
    const std::string flac = audio("tone.flac");
    const std::string wav = audio("tone.wav");
    const std::string empty = tmp.write_file("share/empty.mp3", "");
    const std::string text_mp3 = tmp.write_file("share/text.mp3", std::string(5000, 'a'));
    const std::string text_m4a = tmp.write_file("share/text.m4a", "not an mp4 file at all");
    const std::string text_jpg = tmp.write_file("share/text.jpg", "not a picture");
    // Only the first 20 bytes of a generated JPEG.
    const std::string half_jpeg = [&] {
        const std::string bytes = kr_test::temp_folder::read_file(picture("whole.jpg", 64, 48));
        return tmp.write_file("share/half.jpg", bytes.substr(0, 20));
    }();
    const std::string other = tmp.write_file("share/notes.txt", "text");
    const std::string playlist = tmp.write_file("share/list.m3u", "a.mp3\n");
    // A folder and a FIFO with an .mp3 name, plus a path that does not exist.
    const std::string folder = tmp.file("share/folder.mp3");
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    const std::string fifo = tmp.file("share/fifo.mp3");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string missing = tmp.file("share/missing.mp3");

    // Each of these is rejected without the "cannot be parsed" warning: untitled or untagged
    // audio, non-media files, and broken bytes behind a media extension.
    for (const std::string& path : {no_title, untagged, untagged_m4a, flac, wav, empty, text_mp3, text_m4a, text_jpg,
                                    half_jpeg, other, playlist}) {
        media_item item;
        EXPECT_FALSE(parse(path, item)) << path;
    }
    EXPECT_FALSE(log.contains("File cannot be parsed properly")) << log.text();

    // These three are not regular readable files; each is rejected and logged with its path.
    for (const std::string& path : {folder, fifo, missing}) {
        media_item item;
        EXPECT_FALSE(parse(path, item)) << path;
        EXPECT_TRUE(log.contains("File cannot be parsed properly: " + path)) << log.text();
    }
}

TEST_F(MediaParserTest, DamagedAudioFilesFailCleanly) {
    const std::string good = mp3("good.mp3", [](ID3v2::Tag* tag) {
        set_frame(tag, "TIT2", "Song");
        set_frame(tag, "TPE1", "Band");
    });
    const std::string mp3_bytes = kr_test::temp_folder::read_file(good);
    const std::string m4a = audio("good.m4a");
    {
        MP4::File file(m4a.c_str());
        file.tag()->setTitle("Song");
        ASSERT_TRUE(file.save());
    }
    const std::string m4a_bytes = kr_test::temp_folder::read_file(m4a);

    // Truncations at many points, and the ID3v2 header claiming a tag far
    // larger than the file.
    std::vector<std::pair<std::string, std::string>> files;
    // Prefixes of both files at six cut points, the shortest being 4 bytes.
    for (std::size_t cut : {4, 10, 30, 100, 400, 2000}) {
        files.emplace_back("cut" + std::to_string(cut) + ".mp3", mp3_bytes.substr(0, cut));
        files.emplace_back("cut" + std::to_string(cut) + ".m4a", m4a_bytes.substr(0, cut));
    }
    files.emplace_back("half.m4a", m4a_bytes.substr(0, m4a_bytes.size() / 2));
    std::string huge_tag = mp3_bytes;
    // Bytes 6–9 of an ID3v2 header give its size in four 7-bit groups; 0x7F in each makes 2^28 − 1
    // = 268435455 bytes, far past the file.
    huge_tag[6] = huge_tag[7] = huge_tag[8] = huge_tag[9] = 0x7F;
    files.emplace_back("huge_tag.mp3", huge_tag);
    // Garbage after a valid start: every byte past 64 flipped.
    std::string scrambled = m4a_bytes;
    // XOR with 0x5A alters every byte from 64 on, leaving only the file's start intact.
    for (std::size_t i = 64; i < scrambled.size(); ++i) scrambled[i] = char(scrambled[i] ^ 0x5A);
    files.emplace_back("scrambled.m4a", scrambled);

    for (const auto& f : files) {
        const std::string path = tmp.write_file("share/" + f.first, f.second);
        media_item item;
        // A damaged file may be rejected or parsed; when it is parsed, the title must be the tag's
        // "Song" or the file's stem, never garbage.
        if (parse(path, item)) {
            EXPECT_FALSE(item.title.empty()) << f.first;
            EXPECT_TRUE(item.title == "Song" || item.title == path_stem(path)) << f.first;
        }
    }
    // The intact files still parse.
    media_item item;
    // The intact copies still parse after all the damaged ones.
    EXPECT_TRUE(parse(good, item));
    EXPECT_TRUE(parse(m4a, item));
}

// ---------------------------------------------------------------------------
// Pictures

TEST_F(MediaParserTest, JpegWithExif) {
    // Placed below Trip/, so the album shows the sub-folder.
    const std::string plain = picture("Trip/plain.jpg", 64, 48);
    ASSERT_FALSE(plain.empty());
    kr_test::tiff_builder style;
    const bytes_t thumbnail = kr_test::read_bytes(picture("thumb.jpg", 16, 12));
    // The IFD0 list holds orientation 6 and the EXIF list holds the date; the thumbnail comes from
    // a generated 16×12 picture.
    const bytes_t block = kr_test::make_exif_block(style, {style.short_value(274, 6)},
                                                   {style.ascii(36867, "2014:07:21 10:31:05")}, thumbnail);
    // The EXIF block after the JPEG's own JFIF block, and without one.
    for (bool after_jfif : {true, false}) {
        // jpeg_with_exif's flag puts the block behind the JFIF segment or in front of it.
        const std::string path = write(after_jfif ? "Trip/img.jpg" : "Trip/img2.jpg",
                                       kr_test::jpeg_with_exif(kr_test::read_bytes(plain), block, after_jfif));
        media_item item;
        ASSERT_TRUE(parse(path, item)) << path;
        EXPECT_EQ(object_type_picture, item.type);
        EXPECT_EQ(64, item.width);
        EXPECT_EQ(48, item.height);
        // From "2014:07:21 10:31:05" the colons become dashes and the time is dropped.
        EXPECT_EQ("2014-07-21", item.date);
        // The title is the file's stem, and the album is the path below the root.
        EXPECT_EQ(after_jfif ? "img" : "img2", item.title);
        EXPECT_EQ(after_jfif ? "Trip/img.jpg" : "Trip/img2.jpg", item.album);
        EXPECT_EQ(static_cast<int64_t>(kr_test::read_bytes(path).size()), item.file_size);
    }

    // Without EXIF: the creation date.
    media_item item;
    ASSERT_TRUE(parse(plain, item));
    // Without EXIF, the date falls back to the file's creation date.
    EXPECT_EQ(creation_date(plain), item.date);
    EXPECT_EQ("Trip/plain.jpg", item.album);
}

TEST_F(MediaParserTest, OtherPictureFormats) {
    for (const char* name : {"pic.png", "pic.bmp", "pic.tif", "pic.gif"}) {
        // Each picture sits directly under share/, so its album is the file name, its title the
        // stem, and its date the creation date.
        const std::string path = picture(name, 40, 30);
        ASSERT_FALSE(path.empty()) << name;
        media_item item;
        ASSERT_TRUE(parse(path, item)) << name;
        EXPECT_EQ(object_type_picture, item.type);
        EXPECT_EQ(40, item.width) << name;
        EXPECT_EQ(30, item.height) << name;
        EXPECT_EQ("pic", item.title);
        EXPECT_EQ(name, item.album);
        EXPECT_EQ(creation_date(path), item.date);
    }
}

TEST_F(MediaParserTest, HostileExifKeepsThePicture) {
    const bytes_t jpeg = kr_test::read_bytes(picture("plain.jpg", 32, 24));
    std::vector<std::pair<std::string, bytes_t>> blocks;
    {
        // The directory chain points back at IFD0: the chain is not needed
        // for the date, which is read.
        kr_test::tiff_builder t;
        const uint32_t ifd0 = t.add_ifd({t.short_value(274, 1), t.long_value(34665, 0)});
        const uint32_t exif = t.add_ifd({t.ascii(36867, "2014:07:21 10:31:05")});
        t.set_field(ifd0, 1, exif);
        // IFD0's next pointer names IFD0 itself.
        t.set_next(ifd0, ifd0);
        blocks.emplace_back("loop", t.bytes());
    }
    {
        // The EXIF pointer leads outside the block, a huge count.
        kr_test::tiff_builder t;
        t.add_ifd({t.raw(34665, 4, 1, 0xFFFFFFF0u), t.raw(270, 2, 0xFFFFFFFFu, 8)});
        blocks.emplace_back("outside", t.bytes());
    }
    {
        // The EXIF directory is IFD0 itself and DateTimeOriginal is no text.
        kr_test::tiff_builder t;
        const uint32_t ifd0 = t.add_ifd({t.long_value(34665, 0), t.short_value(36867, 5)});
        // The EXIF pointer at index 0 targets IFD0 itself.
        t.set_field(ifd0, 0, ifd0);
        blocks.emplace_back("self", t.bytes());
    }
    {
        // An EXIF directory that names a next directory gives no date.
        kr_test::tiff_builder t;
        const uint32_t ifd0 = t.add_ifd({t.long_value(34665, 0)});
        const uint32_t exif = t.add_ifd({t.ascii(36867, "2014:07:21 10:31:05")});
        t.set_field(ifd0, 0, exif);
        // The EXIF directory's next pointer is set, leading back to IFD0.
        t.set_next(exif, ifd0);
        blocks.emplace_back("exif_next", t.bytes());
    }
    {
        // A date that is no date, with control bytes.
        kr_test::tiff_builder t;
        const uint32_t ifd0 = t.add_ifd({t.long_value(34665, 0)});
        const uint32_t exif = t.add_ifd({t.ascii(36867, "\x01\xFF:\x02")});
        t.set_field(ifd0, 0, exif);
        blocks.emplace_back("garbage_date", t.bytes());
    }
    // A TIFF header cut short after six bytes.
    blocks.emplace_back("truncated", bytes_t{'I', 'I', 42, 0, 8, 0});
    for (const auto& b : blocks) {
        // false puts each block in front of the JFIF segment.
        const std::string path = write(b.first + ".jpg", kr_test::jpeg_with_exif(jpeg, b.second, false));
        media_item item;
        ASSERT_TRUE(parse(path, item)) << b.first;
        EXPECT_EQ(32, item.width) << b.first;
        EXPECT_EQ(24, item.height) << b.first;
        // Every block still yields the picture's size; only "loop" gives the EXIF date, and the
        // others fall back to the creation date.
        EXPECT_EQ(b.first == "loop" ? "2014-07-21" : creation_date(path), item.date) << b.first;
    }
}

TEST_F(MediaParserTest, AlbumIsThePathBelowTheRoot) {
    // The root's own text comes again further down the path.
    const std::string share = tmp.path() + "share";
    // The picture lies below share/ in a folder path that repeats share's own absolute path after
    // "Photos".
    const std::string path = picture("Photos" + share + "/Trip/img.png", 8, 8);
    ASSERT_FALSE(path.empty());
    struct test_case {
        std::string root, album;
    };
    // The root is removed only when it matches whole leading folders of the path, with a trailing
    // slash ignored. Otherwise the album is the whole path without its leading slash.
    const std::vector<test_case> cases = {
        {share, "Photos" + share + "/Trip/img.png"},
        {share + "/", "Photos" + share + "/Trip/img.png"},
        {share + "/Photos" + share, "Trip/img.png"},
        // Not a whole folder name of the path: nothing is removed.
        {share.substr(0, share.size() - 1), path.substr(1)},
        {"/elsewhere", path.substr(1)},
        {"/", path.substr(1)},
    };
    for (const test_case& c : cases) {
        // root is a fixture member, so each case sets it before parsing.
        root.path = c.root;
        media_item item;
        ASSERT_TRUE(parse(path, item));
        EXPECT_EQ(c.album, item.album) << c.root;
    }
    // An album of its own is kept.
    media_item item;
    // An album already set on the item is not overwritten.
    item.set_path(path);
    item.album = "Holidays";
    ASSERT_TRUE(media_parser::parse(path, root, item));
    EXPECT_EQ("Holidays", item.album);
}

// ---------------------------------------------------------------------------
// Videos

TEST_F(MediaParserTest, Mp4Video) {
    kr_test::video_spec spec;
    spec.width = 160;
    spec.height = 90;
    // 30000/1001 frames per second, about 29.97, over two seconds at 160×90.
    spec.rate = "30000/1001";
    spec.seconds = 2;
    const std::string path = kr_test::make_video(tmp.write_file("share/Films/clip.mp4", ""), spec);
    ASSERT_FALSE(path.empty());

    media_item item;
    ASSERT_TRUE(parse(path, item));
    EXPECT_EQ(object_type_video, item.type);
    EXPECT_EQ("clip", item.title);
    EXPECT_EQ("Films/clip.mp4", item.album);
    EXPECT_EQ(creation_date(path), item.date);
    EXPECT_EQ(160, item.width);
    EXPECT_EQ(90, item.height);
    EXPECT_EQ(2, item.duration);
    // The MP4 container reports the codec as "avc1".
    EXPECT_EQ("avc1", item.video_codec);
    EXPECT_NEAR(29.97, item.frames_per_second, 0.01);
    EXPECT_EQ(12, item.bits_per_pixel);
    EXPECT_EQ(1, item.dynamic_range);
    EXPECT_GE(item.video_bitrate, 0.0);
    EXPECT_EQ("AAC", item.audio_codec);
    EXPECT_EQ(2, item.channels);
    EXPECT_EQ(48000, item.sample_rate);
    EXPECT_GT(item.audio_bitrate, 0.0);
    // The bitrate is in kbit/s, so a short test clip stays below 1000.
    EXPECT_LT(item.audio_bitrate, 1000.0) << "kbit/s";

    // The stream description: compact, keys in ascending order.
    std::string json;
    media_item again;
    again.set_path(path);
    // parse_video fills the stream description for an item that holds only its path.
    ASSERT_TRUE(media_parser::parse_video(again, &json));
    // Keys are sorted, so "audio_streams" comes before "video_stream" and the text opens with the
    // first audio stream's bitrate.
    EXPECT_EQ(0u, json.find("{\"audio_streams\":[{\"bitrate\":")) << json;
    // Compact output: no newlines or tabs, and no space after a colon.
    EXPECT_EQ(std::string::npos, json.find_first_of("\n\t")) << json;
    EXPECT_EQ(std::string::npos, json.find("\": ")) << json;
    Json::Value doc;
    std::string errors;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(json.data(), json.data() + json.size(), &doc, &errors)) << errors;
    const Json::Value& video = doc["video_stream"];
    EXPECT_EQ("avc1", video["codec"].asString());
    EXPECT_EQ("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", video["profile"].asString());
    EXPECT_EQ(160, video["width"].asInt());
    EXPECT_EQ(90, video["height"].asInt());
    EXPECT_DOUBLE_EQ(2.0, video["duration"].asDouble());
    EXPECT_NEAR(29.97, video["fps"].asDouble(), 0.01);
    ASSERT_EQ(1u, doc["audio_streams"].size());
    const Json::Value& audio = doc["audio_streams"][0];
    EXPECT_EQ(1, audio["index"].asInt());
    EXPECT_EQ("AAC", audio["codec"].asString());
    EXPECT_EQ("LC", audio["profile"].asString());
    EXPECT_TRUE(audio["bitrate"].isDouble());
    EXPECT_EQ(2, audio["channels"].asInt());
    EXPECT_EQ("stereo", audio["channel_layout"].asString());
    EXPECT_EQ(48000, audio["sample_rate"].asInt());
    EXPECT_EQ("fltp", audio["sample_fmt"].asString());
    EXPECT_EQ("und", audio["language"].asString());
    EXPECT_TRUE(audio.isMember("bits_per_sample"));
    // Exactly ten members, bits_per_sample among them.
    EXPECT_EQ(10u, audio.size());
}

TEST_F(MediaParserTest, VideoWithoutSoundHasNoAudioStreams) {
    kr_test::video_spec spec;
    // Clearing the audio codec yields a video without sound.
    spec.audio_codec.clear();
    const std::string path = kr_test::make_video(tmp.file("silent.mkv"), spec);
    ASSERT_FALSE(path.empty());
    media_item item;
    item.set_path(path);
    std::string json;
    ASSERT_TRUE(media_parser::parse_video(item, &json));
    // The description begins with the video stream; this container reports the codec as "h264"
    // where the MP4 above gives "avc1".
    EXPECT_EQ(0u, json.find("{\"video_stream\":{\"codec\":\"h264\",\"duration\":1")) << json;
    EXPECT_EQ(std::string::npos, json.find("audio_streams")) << json;
    // With no audio stream, channels stays 0.
    EXPECT_EQ(0, item.channels);
}

TEST_F(MediaParserTest, UnreadableVideoIsStoredWithAWarning) {
    kr_test::log_file log;
    // 4096 copies of one byte, with no video container.
    const std::string path = tmp.write_file("share/Films/broken.mkv", std::string(4096, '\x42'));
    media_item item;
    item.set_path(path);
    // Values set before parsing must survive when the video cannot be read.
    item.width = 7;
    item.video_codec = "kept";
    // parse still succeeds: the file is stored as a video with title, album and size taken from
    // its path and the file system, and a warning naming the path is logged.
    ASSERT_TRUE(media_parser::parse(path, root, item));
    EXPECT_EQ(object_type_video, item.type);
    EXPECT_EQ("broken", item.title);
    EXPECT_EQ("Films/broken.mkv", item.album);
    EXPECT_EQ(7, item.width);
    EXPECT_EQ("kept", item.video_codec);
    EXPECT_EQ(4096, item.file_size);
    EXPECT_TRUE(log.contains("VideoInfo for " + path + ": ")) << log.text();

    // json starts non-empty to show that parse_video empties it for an unreadable file while still
    // returning true.
    std::string json = "old";
    ASSERT_TRUE(media_parser::parse_video(item, &json));
    EXPECT_EQ("", json);
}

// ---------------------------------------------------------------------------
// Names

TEST(MediaParserNames, AudioCodecNames) {
    // Known codes map to names, and several codes share one name; unknown codes come back as four
    // lowercase hex digits, zero-padded, so 0x00ab gives "00ab" and 0xFFFF gives "ffff".
    const std::vector<std::pair<uint16_t, std::string>> cases = {
        {0x0001, "PCM"},  {0x0002, "ADPCM"},     {0x0200, "ADPCM"},     {0x0006, "ALAW"}, {0x0007, "MULAW"},
        {0x0030, "AC2"},  {0x0050, "MPEG"},      {0x0055, "MP3"},       {0x0092, "AC3"},  {0x2000, "AC3"},
        {0x00FF, "AAC"},  {0x706D, "AAC"},       {0xA106, "AAC"},       {0x0160, "WMA"},  {0x0164, "WMA"},
        {0x0165, "0165"}, {0x0180, "MPEG2AAC"},  {0x0190, "DTS DS"},    {0x0215, "DV"},   {0x0216, "DV"},
        {0x2001, "DTS"},  {0x2002, "REALAUDIO"}, {0x2007, "REALAUDIO"}, {0x2008, "2008"}, {0x674F, "OGG"},
        {0x6751, "OGG"},  {0x676F, "OGG"},       {0x6771, "OGG"},       {0x6752, "6752"}, {0xF1AC, "FLAC"},
        {0x1234, "1234"}, {0x00ab, "00ab"},      {0x0000, "0000"},      {0xFFFF, "ffff"},
    };
    // The failing code is printed with each mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.second, media_parser::audio_codec_name(c.first)) << c.first;
}

}  // namespace
