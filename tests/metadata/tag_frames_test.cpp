/*
 * Tests the ID3v2 frame helpers declared in metadata/tag_frames.h against TagLib tags built in
 * memory and against real audio files made in a per-test temporary folder. The small free
 * functions build UTF-16 text, lyrics and picture frames. The fixture writes them into a tagless
 * MP3 through edit_id3v2, which saves only the ID3v2 tag. Each test then runs the helper under
 * test over a table of paths, including missing files, directories, FIFOs, other audio formats and
 * byte-patched copies with damaged tags. It checks the result and, for writes, that refused files
 * stay byte-identical and accepted ones keep playable audio.
 */
#include "metadata/tag_frames.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include "imaging/CkrImage.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

using namespace TagLib;

namespace {

using tag_editor = std::function<void(ID3v2::Tag*)>;

// Decodes the std::string bytes as UTF-8, so the non-ASCII test text reaches TagLib as the
// intended characters rather than as Latin-1 bytes.
TagLib::String utf8(const std::string& text) { return TagLib::String(text, TagLib::String::UTF8); }

// The length is passed explicitly, so embedded zero bytes in picture data are copied too; sizes
// must fit in unsigned int.
ByteVector bytes_of(const std::string& data) { return ByteVector(data.data(), static_cast<unsigned int>(data.size())); }

// UTF-16 encoding lets any Unicode text round-trip. The frame is only useful once passed to
// Tag::addFrame, which takes ownership of it.
ID3v2::Frame* text_frame(const char* id, const std::string& text) {
    auto* frame = new ID3v2::TextIdentificationFrame(id, String::UTF16);
    frame->setText(utf8(text));
    return frame;
}

// Same UTF-16 choice as text_frame, so the encoding a writer picks later is never inherited from
// here.
ID3v2::Frame* uslt(const std::string& text) {
    auto* frame = new ID3v2::UnsynchronizedLyricsFrame(String::UTF16);
    frame->setText(utf8(text));
    return frame;
}

// Timestamps grow by 1000 ms per entry because the increment happens before each append: three
// lines get 1000, 2000 and 3000. An empty list gives a frame that carries only its description.
ID3v2::Frame* sylt(const std::string& description, const std::vector<std::string>& lines) {
    auto* frame = new ID3v2::SynchronizedLyricsFrame(String::UTF16);
    frame->setDescription(utf8(description));
    frame->setType(ID3v2::SynchronizedLyricsFrame::Lyrics);
    frame->setTimestampFormat(ID3v2::SynchronizedLyricsFrame::AbsoluteMilliseconds);
    ID3v2::SynchronizedLyricsFrame::SynchedTextList list;
    unsigned int time = 0;
    for (const std::string& line : lines) list.append({time += 1000, utf8(line)});
    frame->setSynchedText(list);
    return frame;
}

// Empty data gives an APIC frame with no picture bytes, which the picture tests rely on.
ID3v2::Frame* apic(const std::string& mime, const std::string& data) {
    auto* frame = new ID3v2::AttachedPictureFrame;
    frame->setMimeType(mime);
    frame->setType(ID3v2::AttachedPictureFrame::FrontCover);
    frame->setPicture(bytes_of(data));
    return frame;
}

// Adds frames to a file's ID3v2 tag with TagLib itself, saving only that tag.
void edit_id3v2(const std::string& path, const tag_editor& edit) {
    // Audio properties are not read here (false), since only the tag is edited.
    MPEG::File file(path.c_str(), false);
    ASSERT_TRUE(file.isValid()) << path;
    // Passing true creates the ID3v2 tag when the file has none, so tagless MP3s can be edited.
    edit(file.ID3v2Tag(true));
    // Saves only an ID3v2.4 tag, strips no other tag and copies nothing into other tag types. On
    // failure, ASSERT returns from this function and marks the test failed.
    ASSERT_TRUE(file.save(MPEG::File::ID3v2, File::StripNone, ID3v2::v4, File::DoNotDuplicate)) << path;
}

// What TagLib sees of a file's ID3v2 frames of one id.
std::vector<ID3v2::Frame*> frames_in(MPEG::File& file, const char* id) {
    std::vector<ID3v2::Frame*> result;
    // Passing false yields null for a file without a tag, and the result is then an empty list.
    if (ID3v2::Tag* tag = file.ID3v2Tag(false)) {
        // The pointers belong to the file's tag and are valid only while the file object lives.
        for (ID3v2::Frame* frame : tag->frameList(id)) result.push_back(frame);
    }
    return result;
}

// The audio of an MPEG file is still there: TagLib finds its frames and length.
bool still_mpeg_audio(const std::string& path) {
    // Passing true reads audio properties, which lengthInMilliseconds needs.
    MPEG::File file(path.c_str(), true);
    return file.isValid() && file.firstFrameOffset() >= 0 && file.audioProperties() != nullptr &&
           file.audioProperties()->lengthInMilliseconds() > 0;
}

// Builds test media in the temporary folder tmp, with one cached tone per file extension.
class TagFrames : public kr_test::temp_folder_test {
protected:
    // A short tone in the format of the name's extension. ffmpeg runs once per
    // format and test; later files of that format are copies. MP3s come
    // without a tag.
    std::string audio(const std::string& name) {
        // The extension keeps its dot, as in ".mp3". Names must contain a dot, because rfind
        // otherwise returns npos and substr throws.
        const std::string ext = name.substr(name.rfind('.'));
        auto it = tones_.find(ext);
        if (it == tones_.end()) {
            std::vector<std::string> args;
            // Asking for ID3v2 version 0 yields an MP3 with no tag, so every MP3 test starts
            // tagless.
            if (ext == ".mp3") args = {"-id3v2_version", "0"};
            const std::string made = kr_test::make_tone(tmp.file("tone_source" + ext), 0.5, "", args);
            // The generated file's bytes are cached by extension, and every later name of that
            // format is a fresh copy.
            it = tones_.emplace(ext, kr_test::temp_folder::read_file(made)).first;
        }
        // Each name is written as its own file, so edits to one table entry never leak into
        // another.
        return tmp.write_file(name, it->second);
    }
    // A tagless MP3 with frames added.
    std::string mp3(const std::string& name, const tag_editor& edit = nullptr) {
        std::string path = audio(name);
        // With no editor the copy stays tagless.
        if (edit) edit_id3v2(path, edit);
        return path;
    }
    // Returns the picture file's contents rather than its path, ready to embed in a frame.
    std::string picture(const std::string& name, int width, int height) {
        return kr_test::temp_folder::read_file(kr_test::make_picture(tmp.file(name), width, height));
    }
    // The cover is always labelled JPEG whatever its bytes, so passing "junk" makes an undecodable
    // cover. EXPECT rather than ASSERT is used because this function returns a value.
    std::string m4a_with_cover(const std::string& name, const std::string& cover) {
        std::string path = audio(name);
        MP4::File file(path.c_str());
        EXPECT_TRUE(file.isValid());
        MP4::CoverArtList covers;
        covers.append(MP4::CoverArt(MP4::CoverArt::JPEG, bytes_of(cover)));
        file.tag()->setItem("covr", MP4::Item(covers));
        file.tag()->setTitle("Title");
        EXPECT_TRUE(file.save());
        return path;
    }
    // A FIFO has no writer, so a helper that opens it for reading and waits would hang; tests use
    // it to prove the helpers return.
    std::string fifo(const std::string& name) {
        std::string path = tmp.file(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }

private:
    // Extension to tone bytes. It lives per fixture instance, so each test generates each format
    // once.
    std::map<std::string, std::string> tones_;
};

}  // namespace

// The first frame of an id wins, absent ids and a null tag give an empty string, and removal drops
// every frame of the id and leaves the others alone.
TEST(TagFrameText, FirstFrameInUtf8AndRemoval) {
    ID3v2::Tag tag;
    tag.addFrame(text_frame("TIT2", "Grüße aus 日本"));
    tag.addFrame(text_frame("TPE1", "First"));
    tag.addFrame(text_frame("TPE1", "Second"));

    EXPECT_EQ(read_tag_frame_text(&tag, "TIT2"), "Grüße aus 日本");
    EXPECT_EQ(read_tag_frame_text(&tag, "TPE1"), "First");
    // Ids shorter or longer than four characters, and the empty id, match nothing even when they
    // share a prefix with TIT2.
    for (const char* absent : {"TALB", "TIT", "TIT22", ""}) EXPECT_EQ(read_tag_frame_text(&tag, absent), "") << absent;
    EXPECT_EQ(read_tag_frame_text(nullptr, "TIT2"), "");

    // Both TPE1 frames must go, not just the first.
    remove_tag_frames(&tag, "TPE1");
    EXPECT_TRUE(tag.frameList("TPE1").isEmpty());
    EXPECT_EQ(read_tag_frame_text(&tag, "TPE1"), "");
    remove_tag_frames(&tag, "TALB");
    // Removing an absent id or from a null tag is a no-op: TIT2 survives and the tag still holds
    // exactly one frame.
    remove_tag_frames(nullptr, "TIT2");
    EXPECT_EQ(read_tag_frame_text(&tag, "TIT2"), "Grüße aus 日本");
    EXPECT_EQ(tag.frameList().size(), 1u);
}

// Lyrics come from a SYLT frame when it has non-blank entries, otherwise from USLT; non-MP3s,
// missing paths, directories and FIFOs give an empty string.
TEST_F(TagFrames, ReadLyrics) {
    struct {
        std::string path;
        std::string expected;
    } table[] = {
        {mp3("tagless.mp3"), ""},
        {mp3("no_lyrics.mp3", [](ID3v2::Tag* t) { t->addFrame(text_frame("TIT2", "Song")); }), ""},
        {mp3("uslt.mp3", [](ID3v2::Tag* t) { t->addFrame(uslt("Première ligne\n二行目")); }), "Première ligne\n二行目"},
        // The synchronised entries are the lyrics, not the frame's description.
        {mp3("sylt_and_uslt.mp3",
             [](ID3v2::Tag* t) {
                 t->addFrame(uslt("plain text"));
                 // Blank entries are dropped and each entry is trimmed of surrounding whitespace
                 // and newlines, then the rest is joined with "\n". SYLT wins over the USLT frame
                 // added before it.
                 t->addFrame(sylt("Lyrics", {"", "\nLine one", "\r\nLine two\n", "Ligne trois", " "}));
             }),
         "Line one\nLine two\nLigne trois"},
        {mp3("sylt_description_only.mp3",
             [](ID3v2::Tag* t) {
                 // A SYLT frame without entries does not count, so the later USLT is used even
                 // though SYLT comes first.
                 t->addFrame(sylt("Lyrics", {}));
                 t->addFrame(uslt("plain text"));
             }),
         "plain text"},
        {mp3("sylt_blank.mp3",
             [](ID3v2::Tag* t) {
                 // Entries of only spaces or newlines count as empty, giving the same fallback to
                 // USLT.
                 t->addFrame(sylt("Lyrics", {"", " ", "\n"}));
                 t->addFrame(uslt("plain text"));
             }),
         "plain text"},
        {audio("tone.wav"), ""},
        {tmp.file("missing.mp3"), ""},
        {tmp.path(), ""},
        {fifo("pipe.mp3"), ""},  // must not block
    };
    // Every path must give its expected text and return, including the FIFO entry.
    for (const auto& t : table) EXPECT_EQ(read_tag_lyrics(t.path), t.expected) << t.path;
}

TEST_F(TagFrames, ReadLyricsOverTheCapIsIgnored) {
    // One byte over the limit, so the helper must treat the frame as oversized.
    const std::string huge(kMaxTagLyricsBytes + 1, 'a');
    std::string path = mp3("huge.mp3", [&](ID3v2::Tag* t) {
        // An oversized SYLT is skipped in favour of the USLT. An oversized USLT alone gives an
        // empty string, not a truncated one.
        t->addFrame(sylt("", {huge}));
        t->addFrame(uslt("short"));
    });
    EXPECT_EQ(read_tag_lyrics(path), "short");
    path = mp3("huge_uslt.mp3", [&](ID3v2::Tag* t) { t->addFrame(uslt(huge)); });
    EXPECT_EQ(read_tag_lyrics(path), "");
}

TEST_F(TagFrames, WriteLyricsReplacesAllLyricsFrames) {
    const std::string path = mp3("song.mp3", [](ID3v2::Tag* t) {
        t->addFrame(text_frame("TIT2", "Song"));
        t->addFrame(uslt("old one"));
        t->addFrame(uslt("old two"));
        t->addFrame(sylt("Lyrics", {"old synced"}));
    });
    const std::string tagless = mp3("tagless.mp3");

    struct {
        std::string text;
        std::string read_back;
        String::Type encoding;
    } table[] = {
        {"Ünïcode — 日本語\nline 2", "Ünïcode — 日本語\nline 2", String::UTF16},
        {"Latin-1 only: café", "Latin-1 only: café", String::Latin1},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte", String::UTF16},  // U+FFFD is not Latin-1
        {"", "", String::Latin1},
    };
    // Each text is written in turn to a tagged and a tagless file, so every write must replace the
    // previous write's frame. Afterwards there is exactly one USLT and no SYLT. The encoding is
    // Latin-1 when the text fits it and UTF-16 otherwise. An invalid byte becomes U+FFFD, which
    // forces UTF-16. Empty text still leaves one Latin-1 USLT.
    for (const std::string& file : {path, tagless}) {
        for (const auto& t : table) {
            ASSERT_TRUE(write_tag_lyrics(file, t.text)) << file << " / " << t.text;
            EXPECT_EQ(read_tag_lyrics(file), t.read_back);
            // Reopening after each write reads what was saved on disk.
            MPEG::File check(file.c_str(), false);
            const auto lyrics = frames_in(check, "USLT");
            ASSERT_EQ(lyrics.size(), 1u) << file;
            auto* frame = dynamic_cast<ID3v2::UnsynchronizedLyricsFrame*>(lyrics.front());
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->textEncoding(), t.encoding) << t.text;
            EXPECT_TRUE(frames_in(check, "SYLT").empty());
        }
        // After four rewrites of the tag, the MPEG audio frames and their length must still be
        // found.
        EXPECT_TRUE(still_mpeg_audio(file)) << file;
    }
    MPEG::File check(path.c_str(), false);
    // Frames other than lyrics, such as the title, survive the rewrites.
    EXPECT_EQ(read_tag_frame_text(check.ID3v2Tag(false), "TIT2"), "Song");
}

TEST_F(TagFrames, WriteLyricsLeavesOtherFilesUntouched) {
    std::string random(20000, '\0');
    // A deterministic fill, so the noise file is the same on every run.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = char((i * 7919u + (i >> 3)) & 0xFF);
    const std::vector<std::string> files = {
        audio("tone.wav"),
        audio("tone.flac"),
        audio("tone.m4a"),
        audio("tone.ogg"),
        tmp.write_file("noise.mp3", random),
        tmp.write_file("text.mp3", "not audio at all\n"),
        tmp.write_file("empty.mp3", ""),
    };
    // Other formats, and non-audio data named .mp3, must be refused with their bytes unchanged, so
    // the writer judges by content rather than by extension.
    for (const std::string& file : files) {
        const std::string before = kr_test::temp_folder::read_file(file);
        EXPECT_FALSE(write_tag_lyrics(file, "words")) << file;
        EXPECT_EQ(kr_test::temp_folder::read_file(file), before) << file;
    }
    EXPECT_FALSE(write_tag_lyrics(tmp.file("missing.mp3"), "words"));
    EXPECT_FALSE(write_tag_lyrics(tmp.path(), "words"));
    EXPECT_FALSE(write_tag_lyrics(fifo("pipe.mp3"), "words"));  // must not block
}

// The first APIC is empty and the second is one byte over the picture limit, so only the third
// picture may be returned.
TEST_F(TagFrames, EmbeddedPictureSkipsEmptyAndOversizePictures) {
    const std::string png = picture("cover.png", 40, 30);
    const std::string path = mp3("song.mp3", [&](ID3v2::Tag* t) {
        t->addFrame(apic("image/jpeg", ""));
        t->addFrame(apic("image/gif", std::string(kMaxTagPictureBytes + 1, 'x')));
        t->addFrame(apic("image/png", png));
    });
    // Stale outputs prove that a successful read overwrites both of them.
    std::string mime = "stale";
    std::vector<std::uint8_t> bytes = {1, 2, 3};
    ASSERT_TRUE(read_embedded_picture(path, mime, bytes));
    EXPECT_EQ(mime, "image/png");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), png);

    const std::string none[] = {
        mp3("tagless.mp3"),
        mp3("no_picture.mp3", [](ID3v2::Tag* t) { t->addFrame(text_frame("TIT2", "Song")); }),
        mp3("empty_picture.mp3", [](ID3v2::Tag* t) { t->addFrame(apic("image/png", "")); }),
        audio("tone.wav"),
        tmp.file("missing.mp3"),
    };
    // On failure both outputs are cleared, not left holding the earlier values.
    for (const std::string& file : none) {
        mime = "stale";
        bytes = {1, 2, 3};
        EXPECT_FALSE(read_embedded_picture(file, mime, bytes)) << file;
        EXPECT_EQ(mime, "");
        EXPECT_TRUE(bytes.empty());
    }
}

// Only the first picture is the cover: an undecodable first picture gives no image even when a
// valid one follows. MP4 covers are read too.
TEST_F(TagFrames, CoverArt) {
    const std::string png = picture("a.png", 40, 30);
    const std::string jpeg = picture("b.jpg", 48, 32);
    struct {
        std::string path;
        int width;  // 0: no image
        int height;
    } table[] = {
        {mp3("png.mp3", [&](ID3v2::Tag* t) { t->addFrame(apic("image/png", png)); }), 40, 30},
        {mp3("two.mp3",
             [&](ID3v2::Tag* t) {
                 t->addFrame(apic("image/jpeg", jpeg));
                 t->addFrame(apic("image/png", png));
             }),
         48, 32},
        // The first picture is the cover, also when it cannot be decoded.
        {mp3("bad_first.mp3",
             [&](ID3v2::Tag* t) {
                 t->addFrame(apic("image/jpeg", "not a picture"));
                 t->addFrame(apic("image/png", png));
             }),
         0, 0},
        {mp3("no_picture.mp3", [](ID3v2::Tag* t) { t->addFrame(text_frame("TIT2", "Song")); }), 0, 0},
        {m4a_with_cover("cover.m4a", jpeg), 48, 32},
        {m4a_with_cover("bad_cover.m4a", "junk"), 0, 0},
        {audio("plain.m4a"), 0, 0},
        {audio("tone.flac"), 0, 0},
        {audio("tone.wav"), 0, 0},
        {tmp.file("missing.mp3"), 0, 0},
        {fifo("pipe.m4a"), 0, 0},
    };
    for (const auto& t : table) {
        // The cover is decoded into an image, so only its dimensions are compared.
        std::unique_ptr<CkrImage> image = read_cover_art(t.path);
        if (t.width == 0) {
            EXPECT_EQ(image, nullptr) << t.path;
            continue;
        }
        ASSERT_NE(image, nullptr) << t.path;
        EXPECT_EQ(image->width, t.width) << t.path;
        EXPECT_EQ(image->height, t.height) << t.path;
    }
}

// Damaged tags from users' files: every helper ends cleanly, and a lyrics
// write never destroys the audio.
TEST_F(TagFrames, DamagedTags) {
    // A good file carrying every frame kind the helpers read is patched byte by byte into damaged
    // copies.
    const std::string png = picture("a.png", 16, 16);
    const std::string good = mp3("good.mp3", [&](ID3v2::Tag* t) {
        t->addFrame(text_frame("TIT2", "Song"));
        t->addFrame(uslt("some lyrics"));
        t->addFrame(apic("image/png", png));
        t->addFrame(sylt("Lyrics", {"a", "b"}));
    });
    const std::string bytes = kr_test::temp_folder::read_file(good);
    ASSERT_EQ(bytes.compare(0, 3, "ID3"), 0);
    // ID3v2 sizes are syncsafe: each of bytes 6 to 9 holds 7 bits, and the 10-byte header is
    // added. For example, bytes 00 00 02 01 give (2 << 7) | 1 = 257, so tag_size is 267.
    const std::size_t tag_size = 10 + ((std::size_t(bytes[6] & 0x7F) << 21) | (std::size_t(bytes[7] & 0x7F) << 14) |
                                       (std::size_t(bytes[8] & 0x7F) << 7) | std::size_t(bytes[9] & 0x7F));
    // The audio starts at tag_size, after the tag.
    ASSERT_LT(tag_size, bytes.size());
    // The first occurrence of each id is taken as its frame header, whose 4-byte size field starts
    // 4 bytes after the id.
    const std::size_t uslt_at = bytes.find("USLT");
    const std::size_t apic_at = bytes.find("APIC");
    ASSERT_NE(uslt_at, std::string::npos);
    ASSERT_NE(apic_at, std::string::npos);

    // Each variant copies the good bytes, damages the copy and writes it under its own name.
    auto variant = [&](const std::string& name, const std::function<void(std::string&)>& damage) {
        std::string data = bytes;
        damage(data);
        return tmp.write_file(name, data);
    };
    // The largest syncsafe size, since every byte keeps only 7 bits.
    const std::string huge_size = "\x7F\x7F\x7F\x7F";
    struct {
        std::string path;
        bool has_audio;
    } table[] = {
        {variant("cut_in_tag.mp3", [&](std::string& d) { d.resize(apic_at + 20); }), false},
        {variant("huge_tag_size.mp3", [&](std::string& d) { d.replace(6, 4, huge_size); }), false},
        {variant("huge_frame_size.mp3", [&](std::string& d) { d.replace(uslt_at + 4, 4, huge_size); }), true},
        {variant("zero_frame_size.mp3", [&](std::string& d) { d.replace(apic_at + 4, 4, std::string(4, '\0')); }),
         true},
        {variant("garbage_frames.mp3",
                 [&](std::string& d) {
                     // Every third byte of the tag body is overwritten, frame headers included,
                     // while the tag header and the audio stay intact.
                     for (std::size_t i = 10; i < tag_size; i += 3) d[i] = char(0xFF - (i & 0x3F));
                 }),
         true},
        {variant("bad_version.mp3", [&](std::string& d) { d[3] = 9; }), true},
    };
    // Every helper must return: lyrics stay within the cap, a picture reported as found is
    // non-empty, and the cover result is not checked.
    for (const auto& t : table) {
        SCOPED_TRACE(t.path);
        const std::string lyrics = read_tag_lyrics(t.path);
        EXPECT_LE(lyrics.size(), kMaxTagLyricsBytes);
        std::string mime;
        std::vector<std::uint8_t> picture_bytes;
        if (read_embedded_picture(t.path, mime, picture_bytes)) {
            EXPECT_FALSE(picture_bytes.empty());
        }
        read_cover_art(t.path);
        const std::string before = kr_test::temp_folder::read_file(t.path);
        // A write either succeeds on a file whose audio remains and whose lyrics then read back,
        // or leaves the file byte-identical. The two variants marked false have their audio cut
        // off or hidden behind the claimed tag size.
        if (write_tag_lyrics(t.path, "new words")) {
            EXPECT_TRUE(t.has_audio);
            EXPECT_TRUE(still_mpeg_audio(t.path));
            EXPECT_EQ(read_tag_lyrics(t.path), "new words");
        } else {
            EXPECT_EQ(kr_test::temp_folder::read_file(t.path), before);
        }
    }
}
