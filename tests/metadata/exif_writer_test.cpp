/*
 * Exercises CExifFile as a writer on JPEG and TIFF files built at test time. Each test generates a
 * picture or assembles a block with tiff_builder, reads it with Read, and edits entries through
 * SetOrientation, SetText, SetNumber or UpdateThumbnail. It then calls Save (back to the read
 * path) or Write (to another path) and reads the result with a second CExifFile, comparing
 * entries, raw bytes and decoded pixels. The ExifWriterTest fixture, built on temp_folder_test,
 * supplies the shared helpers: writing bytes into the temporary folder, generating picture bytes,
 * decoding a numeric entry in the right byte order, loading an image and comparing pixels. Where
 * saving must fail, the tests check that the target's bytes and the folder's listing are both
 * unchanged.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "metadata/CExifFile.h"
#include "metadata/exif_orientation.h"
#include "metadata/exif_source.h"
#include "tests/support/exif_builder.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

namespace {

using bytes_t = std::vector<unsigned char>;
using kr_test::jpeg_with_exif;
using kr_test::make_exif_block;
using kr_test::text_bytes;
using kr_test::tiff_builder;

// A date in the colon-separated text form the EXIF entries here use; the tests store it under tag
// 36867 and expect exactly this text back.
const char* const kDate = "2014:07:21 10:31:05";

// Deterministic filler: byte i is the low 8 bits of i * 31 + seed, so seed 5 gives 5, 36, 67, 98
// and so on. Different seeds give different contents, so a comparison catches a block copied from
// the wrong place.
bytes_t pattern(std::size_t size, unsigned seed) {
    bytes_t b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 31 + seed);
    return b;
}

// Compares only tag, type, count and the value bytes, so an entry whose value a rewrite moved to
// another offset still matches if its bytes are unchanged.
bool same_entry(const ExifEntry& a, const ExifEntry& b) {
    return a.tag == b.tag && a.type == b.type && a.count == b.count && a.data == b.data;
}

// The files of a folder (no temporary file may stay behind).
std::set<std::string> folder_files(const std::string& folder) {
    // A folder that cannot be opened gives an empty set rather than a failure.
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        // Skips "." and ".." so the set holds only real entries; comparing two snapshots exposes
        // any extra file a failed save leaves beside the target.
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Fixture whose helpers all work inside the temporary folder tmp inherited from temp_folder_test.
class ExifWriterTest : public kr_test::temp_folder_test {
protected:
    // The expectation is non-fatal, so the path comes back even if writing failed, and the test
    // then fails later on the content.
    std::string write(const std::string& name, const bytes_t& bytes) {
        const std::string path = tmp.file(name);
        EXPECT_TRUE(kr_test::write_bytes(path, bytes));
        return path;
    }
    // The generated file is deleted after reading, so it neither shows up in folder_files
    // snapshots nor collides with a file the test then writes under the same name.
    bytes_t picture(const std::string& name, int width, int height) {
        const std::string path = kr_test::make_picture(tmp.file(name), width, height);
        EXPECT_FALSE(path.empty());
        bytes_t b = kr_test::read_bytes(path);
        ::unlink(path.c_str());
        return b;
    }
    // Maker-note entries are decoded with maker_little_endian because a maker note can use a byte
    // order different from the rest of the block (the Fuji case below); every other directory uses
    // little_endian. A missing entry leaves the sentinel 0xDEADBEEF, which no test expects, so the
    // comparison fails.
    static uint32_t number(const CExifFile& file, int directory, int tag) {
        const ExifEntry* e = file.FindEntry(directory, tag);
        uint32_t value = 0xDEADBEEF;
        if (e)
            CExifData::EntryNumber(*e, directory == EXIF_MAKER ? file.maker_little_endian : file.little_endian, value);
        return value;
    }
    // Takes ownership of the image Load returns; the pointer is null when loading fails, which
    // callers check with ASSERT_TRUE.
    static std::unique_ptr<CkrImage> load(const std::string& path) {
        CkrImageLoader loader(0);
        return std::unique_ptr<CkrImage>(loader.Load(path, false, 0));
    }
    // Size and pixel format must match first. Rows are then compared one at a time through
    // GetRows, so nothing between rows is compared. A row is width × channels × bytes per sample;
    // for example, 64 pixels of three one-byte channels give 192 bytes.
    static bool same_pixels(const CkrImage& a, const CkrImage& b) {
        if (a.width != b.width || a.height != b.height || a.GetPixelFormat() != b.GetPixelFormat()) return false;
        const std::size_t row = std::size_t(a.width) * a.GetChannels() * a.GetBytesPerSample();
        for (int y = 0; y < a.height; ++y)
            if (std::memcmp(a.GetRows()[y], b.GetRows()[y], row) != 0) return false;
        return true;
    }
};

TEST_F(ExifWriterTest, JpegWithoutExifGetsANewBlockInPlaceOfItsJfifSegment) {
    const bytes_t original = picture("plain.jpg", 64, 48);
    ASSERT_EQ(0xE0, original[3]);  // ffmpeg starts with a JFIF APP0 segment
    // A segment's length field counts its own two bytes but not the marker, so the JFIF segment
    // ends at 2 (SOI) + 2 (marker) + length; a length of 16 puts the end at byte 20.
    const std::size_t jfif_end = 4 + ((original[4] << 8) | original[5]);
    const std::string path = write("photo.jpg", original);

    CExifFile exif;
    // Read fails because there is no EXIF block, yet the path is kept, so Save still has a target.
    EXPECT_FALSE(exif.Read(path));
    EXPECT_EQ(path, exif.GetPath());  // still the file to write
    EXPECT_TRUE(exif.SetOrientation(6));
    ASSERT_TRUE(exif.Save());

    const bytes_t saved = kr_test::read_bytes(path);
    ASSERT_GT(saved.size(), 20u);
    // SOI is followed at once by the APP1 marker: the new block takes the JFIF segment's place
    // instead of being added after it.
    EXPECT_EQ((bytes_t{0xFF, 0xD8, 0xFF, 0xE1}), bytes_t(saved.begin(), saved.begin() + 4));
    // Bytes 4–5 hold the segment length, so the six-byte EXIF header starts at byte 6.
    EXPECT_EQ(text_bytes(std::string("Exif\0\0", 6)), bytes_t(saved.begin() + 6, saved.begin() + 12));
    const std::size_t app1_end = 4 + ((saved[4] << 8) | saved[5]);
    // Everything after the JFIF segment follows the new block unchanged.
    EXPECT_EQ(bytes_t(original.begin() + jfif_end, original.end()), bytes_t(saved.begin() + app1_end, saved.end()));

    CExifFile back;
    ASSERT_TRUE(back.Read(path));
    // A single entry is written: tag 274 holding 6 as a SHORT, with no EXIF sub-directory or IFD1
    // created for it.
    ASSERT_EQ(1u, back.ifd0.size());
    EXPECT_EQ(274, back.ifd0[0].tag);
    EXPECT_EQ(EXIF_SHORT, back.ifd0[0].type);
    EXPECT_EQ(6u, number(back, EXIF_IFD0, 274));
    EXPECT_TRUE(back.exif.empty());
    EXPECT_TRUE(back.ifd1.empty());
    int orientation = 0;
    // exif_orientation, a separate reader, sees the same value, and the image still decodes at its
    // original size.
    EXPECT_TRUE(exif_orientation(path, orientation));
    EXPECT_EQ(6, orientation);
    auto image = load(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(64, image->width);
    EXPECT_EQ(48, image->height);
}

// A first segment that is not JFIF (here the quantisation tables) must stay:
// dropping it would leave a picture that no longer decodes.
TEST_F(ExifWriterTest, JpegWhoseFirstSegmentIsATableKeepsIt) {
    bytes_t original = picture("plain.jpg", 64, 48);
    const std::size_t jfif_end = 4 + ((original[4] << 8) | original[5]);
    // Removing bytes 2 up to the JFIF end drops the APP0 segment, so the segment that followed it
    // now comes first after SOI.
    original.erase(original.begin() + 2, original.begin() + static_cast<std::ptrdiff_t>(jfif_end));
    ASSERT_NE(0xE0, original[3]);
    const std::string path = write("tables-first.jpg", original);
    auto before = load(path);
    ASSERT_TRUE(before);

    CExifFile exif;
    EXPECT_FALSE(exif.Read(path));
    exif.SetOrientation(3);
    ASSERT_TRUE(exif.Save());

    const bytes_t saved = kr_test::read_bytes(path);
    const std::size_t app1_end = 4 + ((saved[4] << 8) | saved[5]);
    // Everything after SOI in the input follows the new APP1 unchanged, so the first segment was
    // kept rather than replaced.
    EXPECT_EQ(bytes_t(original.begin() + 2, original.end()), bytes_t(saved.begin() + app1_end, saved.end()));
    auto after = load(path);
    ASSERT_TRUE(after);
    // The pixels must equal those decoded before the save.
    EXPECT_TRUE(same_pixels(*before, *after));
    int orientation = 0;
    EXPECT_TRUE(exif_orientation(path, orientation));
    EXPECT_EQ(3, orientation);
}

// A camera-like file in both byte orders: every entry, the interoperability
// and GPS directories, the thumbnail and the picture data survive a rewrite
// that moves everything; the changes read back.
TEST_F(ExifWriterTest, RoundTripKeepsEveryEntryAndThePicture) {
    const bytes_t jpeg = picture("camera.jpg", 64, 48);
    const bytes_t thumbnail = pattern(3000, 5);
    // Both byte orders run the same checks; SCOPED_TRACE labels each failure with its order.
    for (bool little_endian : {true, false}) {
        SCOPED_TRACE(little_endian ? "II" : "MM");
        tiff_builder t(little_endian);
        // set_field(ifd, i, v) below patches the entry at 0-based index i once its target is
        // placed. Index 2 is the RATIONAL 282 whose value bytes are added later, and indices 3 and
        // 4 are the pointers 34665 and 34853, created as 0.
        const uint32_t ifd0 =
            t.add_ifd({t.ascii(271, "Camera Maker"), t.ascii(272, "Model X"), t.raw(282, EXIF_RATIONAL, 1, 0),
                       t.long_value(34665, 0), t.long_value(34853, 0)});
        // 72/1 as two 32-bit words in the builder's byte order, the layout of one RATIONAL.
        bytes_t resolution = t.u32(72);
        const bytes_t one = t.u32(1);
        resolution.insert(resolution.end(), one.begin(), one.end());
        t.set_field(ifd0, 2, t.add_bytes(resolution));
        // Tag 40962 is stored as a SHORT 9999, which the writer must replace with the picture's
        // width as a LONG. Index 2 (40965) becomes the interoperability pointer.
        const uint32_t exif = t.add_ifd({t.ascii(36867, kDate), t.short_value(40962, 9999), t.long_value(40965, 0),
                                         t.undefined(37386, pattern(16, 9))});
        t.set_field(ifd0, 3, exif);
        const uint32_t interop = t.add_ifd({t.ascii(1, "R98"), t.undefined(2, text_bytes("0100"))});
        t.set_field(exif, 2, interop);
        bytes_t latitude;
        // Three RATIONALs (52/1, 31/1 and 1234/100) for the three-count entry at index 1 of the
        // GPS directory.
        for (uint32_t v : {52u, 1u, 31u, 1u, 1234u, 100u}) {
            const bytes_t b = t.u32(v);
            latitude.insert(latitude.end(), b.begin(), b.end());
        }
        tiff_builder::entry gps_latitude = t.raw(2, EXIF_RATIONAL, 3, 0);
        const uint32_t gps = t.add_ifd({t.ascii(1, "N"), gps_latitude, t.ascii(29, "2014:07:21")});
        t.set_field(gps, 1, t.add_bytes(latitude));
        t.set_field(ifd0, 4, gps);
        // Entry 513 (index 1) receives the thumbnail's offset and 514 holds its size, so the
        // thumbnail lies behind IFD1's values.
        const uint32_t ifd1 = t.add_ifd(
            {t.short_value(259, 6), t.long_value(513, 0), t.long_value(514, static_cast<uint32_t>(thumbnail.size()))});
        t.set_field(ifd1, 1, t.add_bytes(thumbnail));
        // IFD1 becomes the directory after IFD0.
        t.set_next(ifd0, ifd1);
        const bytes_t original = jpeg_with_exif(jpeg, t.bytes(), true);
        // In the input, the JPEG data after the block starts at 2 (SOI) + 18 (JFIF segment) + 10
        // (APP1 marker, length and "Exif\0\0") + block size; a 400-byte block puts it at byte 430.
        const std::size_t rest = 2 + 18 + 10 + t.bytes().size();  // SOI, JFIF, APP1 head, block
        const std::string path = write("camera.jpg", original);

        CExifFile exif_file;
        ASSERT_TRUE(exif_file.Read(path));
        // Copies kept from before editing, for comparison with what is read back.
        const CExifFile::entry_list before0 = exif_file.ifd0;
        const CExifFile::entry_list before_exif = exif_file.exif;
        // There is no orientation yet, so SetOrientation must add an entry rather than change one.
        ASSERT_FALSE(exif_file.FindEntry(EXIF_IFD0, 274));
        EXPECT_TRUE(exif_file.SetOrientation(8));
        EXPECT_TRUE(exif_file.SetText(EXIF_IFD0, 270, std::string(300, 'd')));  // moves everything behind it
        EXPECT_TRUE(exif_file.SetText(EXIF_IFD0, 271, "Maker"));
        // The third argument is the value's size in bytes: 1 reads back as a BYTE, 4 as the full
        // 32-bit value, and 3 as three UNDEFINED bytes.
        EXPECT_TRUE(exif_file.SetNumber(EXIF_EXIF, 41986, 1, 2));
        EXPECT_TRUE(exif_file.SetNumber(EXIF_EXIF, 41987, 4, 0x01020304));
        EXPECT_TRUE(exif_file.SetNumber(EXIF_EXIF, 41988, 3, 0x0A0B0C));
        // SetNumber refuses the EXIF_FURTHER directory and a size of 9.
        EXPECT_FALSE(exif_file.SetNumber(EXIF_FURTHER, 1, 2, 1));
        EXPECT_FALSE(exif_file.SetNumber(EXIF_EXIF, 1, 9, 1));
        ASSERT_TRUE(exif_file.Save());

        const bytes_t saved = kr_test::read_bytes(path);
        // The end of the saved file equals the input after its block, so the rest of the JPEG is
        // copied unchanged behind the larger block.
        EXPECT_EQ(bytes_t(original.begin() + static_cast<std::ptrdiff_t>(rest), original.end()),
                  bytes_t(saved.end() - static_cast<std::ptrdiff_t>(original.size() - rest), saved.end()));
        EXPECT_EQ(0xE0, saved[3]);  // the JFIF segment before the block stays

        CExifFile back;
        ASSERT_TRUE(back.Read(path));
        EXPECT_EQ(little_endian, back.little_endian);
        // IFD0: the entries read, the new orientation after them, the EXIF pointer last.
        ASSERT_EQ(before0.size() + 2, back.ifd0.size());
        for (std::size_t i = 0; i < before0.size(); ++i) {
            const ExifEntry& b = before0[i];
            // The two pointers change value when directories move, and 271 was edited; every other
            // entry must come back equal.
            if (b.tag == 34665 || b.tag == 34853 || b.tag == 271) continue;
            const ExifEntry* a = back.FindEntry(EXIF_IFD0, b.tag);
            ASSERT_TRUE(a) << b.tag;
            EXPECT_TRUE(same_entry(b, *a)) << b.tag;
        }
        EXPECT_EQ("Maker", CExifData::EntryText(*back.FindEntry(EXIF_IFD0, 271)));
        EXPECT_EQ(std::string(300, 'd'), CExifData::EntryText(*back.FindEntry(EXIF_IFD0, 270)));
        // The added 274 and 270 follow the entries read, and the EXIF pointer comes after them.
        EXPECT_EQ(274, back.ifd0[back.ifd0.size() - 3].tag);
        EXPECT_EQ(270, back.ifd0[back.ifd0.size() - 2].tag);
        EXPECT_EQ(34665, back.ifd0.back().tag);
        EXPECT_EQ(8u, number(back, EXIF_IFD0, 274));
        int orientation = 0;
        EXPECT_TRUE(exif_orientation(path, orientation));
        EXPECT_EQ(8, orientation);

        // EXIF directory: the picture's size as LONG, the new numbers in the file's byte order.
        EXPECT_EQ(kDate, CExifData::EntryText(*back.FindEntry(EXIF_EXIF, 36867)));
        // Compared with the entry held before Save, so the UNDEFINED bytes survive unchanged.
        EXPECT_TRUE(same_entry(*exif_file.FindEntry(EXIF_EXIF, 37386), *back.FindEntry(EXIF_EXIF, 37386)));
        EXPECT_TRUE(same_entry(before_exif[2], *back.FindEntry(EXIF_EXIF, 40965)));  // interoperability, whole
        // The SHORT 9999 became a LONG holding 64, and 40963 now holds the height 48; both values
        // come from the picture.
        EXPECT_EQ(EXIF_LONG, back.FindEntry(EXIF_EXIF, 40962)->type);
        EXPECT_EQ(64u, number(back, EXIF_EXIF, 40962));
        EXPECT_EQ(48u, number(back, EXIF_EXIF, 40963));
        EXPECT_EQ(EXIF_BYTE, back.FindEntry(EXIF_EXIF, 41986)->type);
        EXPECT_EQ(2u, number(back, EXIF_EXIF, 41986));
        EXPECT_EQ(0x01020304u, number(back, EXIF_EXIF, 41987));
        const ExifEntry* three = back.FindEntry(EXIF_EXIF, 41988);
        ASSERT_TRUE(three);
        EXPECT_EQ(EXIF_UNDEFINED, three->type);
        EXPECT_EQ(3u, three->count);
        // Decode reads the three bytes in the file's order, giving 0x0A0B0C in either byte order.
        EXPECT_EQ(0x0A0B0Cu, CExifData::Decode(three->data.data(), 3, little_endian));

        // The GPS directory came along with its values.
        uint32_t gps_at = 0;
        // The GPS pointer's value is an offset from the TIFF header.
        ASSERT_TRUE(CExifData::EntryNumber(*back.FindEntry(EXIF_IFD0, 34853), little_endian, gps_at));
        exif_source source;
        ASSERT_TRUE(source.open(path));
        // The TIFF header sits at byte 30 of the saved file (SOI 2 + JFIF 18 + APP1 head 10),
        // because the JFIF segment stays in front.
        const uint64_t tiff = 2 + 18 + 10;
        CExifData scratch;
        CExifData::entry_list gps_back;
        uint32_t next = 0;
        // ReadIfd takes the TIFF base and the directory's absolute position, and here fills
        // scratch lists as an EXIF_FURTHER directory.
        ASSERT_TRUE(scratch.ReadIfd(source, tiff, tiff + gps_at, little_endian, gps_back, EXIF_FURTHER, next));
        ASSERT_EQ(3u, gps_back.size());
        EXPECT_EQ("N", CExifData::EntryText(gps_back[0]));
        EXPECT_EQ(latitude, gps_back[1].data);
        EXPECT_EQ("2014:07:21", CExifData::EntryText(gps_back[2]));

        // The thumbnail, behind IFD1's values.
        EXPECT_EQ(thumbnail, back.GetThumbnail());
        EXPECT_EQ(thumbnail.size(), number(back, EXIF_IFD1, 514));
        EXPECT_EQ(513, back.ifd1.back().tag);
        auto image = load(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(64, image->width);
    }
}

TEST_F(ExifWriterTest, ThumbnailIsRebuiltFromThePicture) {
    // An 800×600 source, so the thumbnail has to be scaled down.
    const std::string path = write("big.jpg", picture("big.jpg", 800, 600));
    CExifFile exif;
    EXPECT_FALSE(exif.Read(path));
    // With no held thumbnail and false, UpdateThumbnail changes nothing and IFD1 stays empty.
    EXPECT_FALSE(exif.UpdateThumbnail(false));  // none held: nothing to refresh
    EXPECT_TRUE(exif.ifd1.empty());
    // With true, IFD1 is created with 259 = 6 and with 256 holding the source's width.
    ASSERT_TRUE(exif.UpdateThumbnail(true));
    EXPECT_EQ(6u, number(exif, EXIF_IFD1, 259));
    EXPECT_EQ(800u, number(exif, EXIF_IFD1, 256));  // the picture's width, not the thumbnail's
    EXPECT_EQ(exif.GetThumbnail().size(), number(exif, EXIF_IFD1, 514));
    ASSERT_TRUE(exif.Save());

    CExifFile back;
    ASSERT_TRUE(back.Read(path));
    // LoadThumbnail returns an owned image: 800×600 fitted within 160 keeps the 4:3 shape, giving
    // 160×120.
    std::unique_ptr<CkrImage> thumb(back.LoadThumbnail(path));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(160, thumb->width);
    EXPECT_EQ(120, thumb->height);
    EXPECT_EQ(800u, number(back, EXIF_IFD1, 256));
    // Held thumbnails are refreshed without the flag; a picture within 160 is not enlarged.
    const std::string small = write("small.png", {});
    ASSERT_FALSE(kr_test::make_picture(small, 100, 50).empty());
    // The second argument supplies the source picture, so 256 now holds 100 and the 100×50 size is
    // kept as it is.
    ASSERT_TRUE(back.UpdateThumbnail(false, small));
    EXPECT_EQ(100u, number(back, EXIF_IFD1, 256));
    std::unique_ptr<CkrImage> fitted(LoadImageFromMemory(back.GetThumbnail().data(), back.GetThumbnail().size(), 0));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(100, fitted->width);
    EXPECT_EQ(50, fitted->height);
    // A picture that does not load changes nothing.
    EXPECT_FALSE(back.UpdateThumbnail(true, tmp.file("missing.jpg")));
    EXPECT_EQ(100u, number(back, EXIF_IFD1, 256));
}

TEST_F(ExifWriterTest, MakerNotes) {
    const bytes_t jpeg = picture("camera.jpg", 64, 48);
    // Nikon type 3: offsets count from its own header, so it goes back byte for byte.
    {
        tiff_builder t(true);
        tiff_builder inner(false);
        // The note opens with a header followed by its own big-endian TIFF header whose IFD is at
        // 8, so offsets inside the note count from that header.
        bytes_t note = {'N', 'i', 'k', 'o', 'n', 0, 0x02, 0x10, 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8};
        // The ASCII value's offset 38 is 8 (IFD start) + 2 (entry count) + 2 × 12 (entries) + 4
        // (next pointer), placing the value just behind the directory.
        const bytes_t dir =
            inner.inline_ifd({inner.short_value(0x0002, 200), inner.raw(0x0084, EXIF_ASCII, 8, 8 + 2 + 2 * 12 + 4)});
        note.insert(note.end(), dir.begin(), dir.end());
        // Seven characters plus the closing NUL, matching the count of 8.
        const bytes_t lens = text_bytes(std::string("18-55mm", 8));
        note.insert(note.end(), lens.begin(), lens.end());
        const std::string path =
            write("nikon.jpg", jpeg_with_exif(jpeg, make_exif_block(t, {}, {t.undefined(37500, note)}), true));
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        ASSERT_EQ(MAKER_NIKON3, exif.maker_kind);
        // A 501-byte description moves the EXIF directory, and the note with it.
        exif.SetText(EXIF_IFD0, 270, std::string(501, 'x'));
        ASSERT_TRUE(exif.Save());
        CExifFile back;
        ASSERT_TRUE(back.Read(path));
        // The note comes back byte for byte and still parses as MAKER_NIKON3 with its lens text.
        EXPECT_EQ(note, back.FindEntry(EXIF_EXIF, 37500)->data);
        EXPECT_EQ(MAKER_NIKON3, back.maker_kind);
        EXPECT_EQ("18-55mm", CExifData::EntryText(*back.FindEntry(EXIF_MAKER, 0x0084)));
    }
    // Fuji: little-endian in a big-endian file, offsets from the maker note's start.
    {
        tiff_builder t(false);
        tiff_builder fuji(true);
        const bytes_t serial = pattern(20, 4);
        // "FUJIFILM" followed by a little-endian 12, which is the directory's offset from the
        // note's start (8 + 4).
        bytes_t note = text_bytes("FUJIFILM");
        const bytes_t at = fuji.u32(12);
        note.insert(note.end(), at.begin(), at.end());
        const bytes_t dir =
            fuji.inline_ifd({fuji.short_value(0x1000, 3), fuji.raw(0x0010, EXIF_UNDEFINED, 20, 12 + 2 + 2 * 12 + 4)});
        note.insert(note.end(), dir.begin(), dir.end());
        note.insert(note.end(), serial.begin(), serial.end());
        const std::string path =
            write("fuji.jpg", jpeg_with_exif(jpeg, make_exif_block(t, {}, {t.undefined(37500, note)}), true));
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        ASSERT_EQ(MAKER_FUJI, exif.maker_kind);
        ASSERT_EQ(2u, exif.maker.size());
        exif.SetText(EXIF_IFD0, 270, std::string(333, 'x'));
        ASSERT_TRUE(exif.Save());
        CExifFile back;
        ASSERT_TRUE(back.Read(path));
        ASSERT_EQ(2u, back.maker.size());
        // number decodes with maker_little_endian here, so the SHORT 3 reads correctly inside a
        // big-endian file.
        EXPECT_EQ(3u, number(back, EXIF_MAKER, 0x1000));
        EXPECT_EQ(serial, back.FindEntry(EXIF_MAKER, 0x0010)->data);
    }
    // A maker directory with offsets from the TIFF start is rebuilt; values
    // that would pass 64 KB go behind the picture data and stay reachable.
    {
        tiff_builder t(false);
        const bytes_t big = pattern(40000, 1);
        const bytes_t small = pattern(100, 2);
        // Both values are added to the outer block, so the note's directory reaches them by
        // offsets from the TIFF start.
        const uint32_t big_at = t.add_bytes(big);
        const uint32_t small_at = t.add_bytes(small);
        const bytes_t note = t.inline_ifd({t.short_value(0x0001, 7), t.raw(0x0002, EXIF_UNDEFINED, 100, small_at),
                                           t.raw(0x0003, EXIF_UNDEFINED, 40000, big_at)});
        // add_bytes ran first, so set_ifd0 makes this directory IFD0; its index 0 then becomes the
        // pointer to a directory holding the note.
        const uint32_t main = t.add_ifd({t.long_value(34665, 0)});
        t.set_ifd0(main);
        t.set_field(main, 0, t.add_ifd({t.undefined(37500, note)}));
        const std::string path = write("canon.jpg", jpeg_with_exif(jpeg, t.bytes(), true));
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        ASSERT_EQ(3u, exif.maker.size());
        exif.SetText(EXIF_IFD0, 270, std::string(30000, 'x'));  // pushes the 40000 bytes past 64 KB
        ASSERT_TRUE(exif.Save());

        const bytes_t saved = kr_test::read_bytes(path);
        // APP1 starts at byte 20, behind SOI and the 18-byte JFIF segment, and its length sits at
        // bytes 22–23.
        const std::size_t app1 = 2 + 18;
        const std::size_t app1_end = app1 + 2 + ((saved[app1 + 2] << 8) | saved[app1 + 3]);
        // app1_end - app1 is the marker plus the stored length, so this bounds the segment that
        // carries the block.
        EXPECT_LT(app1_end - app1, 65537u);
        CExifFile back;
        ASSERT_TRUE(back.Read(path));
        ASSERT_EQ(3u, back.maker.size());
        EXPECT_EQ(7u, number(back, EXIF_MAKER, 0x0001));
        EXPECT_EQ(small, back.FindEntry(EXIF_MAKER, 0x0002)->data);
        EXPECT_EQ(big, back.FindEntry(EXIF_MAKER, 0x0003)->data);
        // The 40000 bytes end the file, behind the picture data, yet the note entry still reads
        // them back.
        EXPECT_EQ(big,
                  bytes_t(saved.end() - static_cast<std::ptrdiff_t>(big.size()), saved.end()));  // after the picture
        auto image = load(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(48, image->height);
    }
}

TEST_F(ExifWriterTest, TiffGetsNewDirectoriesWithItsStripsCopied) {
    const std::string path = write("scan.tif", picture("scan.tif", 64, 48));
    auto before = load(path);
    ASSERT_TRUE(before);
    CExifFile exif;
    ASSERT_TRUE(exif.Read(path));
    // The generated TIFF stores its picture in strips (tag 273 present).
    ASSERT_TRUE(exif.FindEntry(EXIF_IFD0, 273));
    exif.SetOrientation(6);
    exif.SetText(EXIF_IFD0, 270, std::string(1000, 'd'));
    exif.SetText(EXIF_EXIF, 36867, kDate);
    ASSERT_TRUE(exif.Save());

    CExifFile back;
    ASSERT_TRUE(back.Read(path));
    EXPECT_EQ(6u, number(back, EXIF_IFD0, 274));
    EXPECT_EQ(kDate, CExifData::EntryText(*back.FindEntry(EXIF_EXIF, 36867)));
    // After the rewrite, IFD0's tags are strictly ascending, including the added 270 and 274.
    for (std::size_t i = 1; i < back.ifd0.size(); ++i) EXPECT_LT(back.ifd0[i - 1].tag, back.ifd0[i].tag);
    auto after = load(path);
    ASSERT_TRUE(after);
    // The strips were copied, so the decoded pixels are unchanged.
    EXPECT_TRUE(same_pixels(*before, *after));
}

// The second page of a TIFF keeps its own picture data.
TEST_F(ExifWriterTest, EveryPageOfATiffKeepsItsStrips) {
    tiff_builder t;
    const bytes_t page1 = pattern(8, 1);
    const bytes_t page2 = pattern(6, 77);
    // Entries for one single-strip page of 8-bit samples, with the given size, strip offset and
    // byte count.
    auto page = [&](uint16_t width, uint16_t height, uint32_t strip, uint32_t size, bool named) {
        std::vector<tiff_builder::entry> entries = {
            t.short_value(256, width), t.short_value(257, height), t.short_value(258, 8),
            t.short_value(259, 1),     t.short_value(262, 1),      t.long_value(273, strip),
            t.short_value(277, 1),     t.short_value(278, height), t.long_value(279, size)};
        if (named) entries.push_back(t.ascii(305, "scanner"));  // keeps it a page, not a thumbnail directory
        return entries;
    };
    // Strip bytes are added before the directories, whose 273 entries point at them.
    const uint32_t strip1 = t.add_bytes(page1);
    const uint32_t strip2 = t.add_bytes(page2);
    const uint32_t first = t.add_ifd(page(4, 2, strip1, 8, false));
    const uint32_t second = t.add_ifd(page(3, 2, strip2, 6, true));
    // The second page follows the first, and Read counts it in further_count.
    t.set_next(first, second);
    const std::string path = write("pages.tif", t.bytes());
    auto before = load(path);
    ASSERT_TRUE(before);

    CExifFile exif;
    ASSERT_TRUE(exif.Read(path));
    ASSERT_EQ(1, exif.further_count);
    exif.SetText(EXIF_IFD0, 270, std::string(200, 'd'));
    ASSERT_TRUE(exif.Save());

    CExifFile back;
    ASSERT_TRUE(back.Read(path));
    ASSERT_EQ(1, back.further_count);
    const bytes_t saved = kr_test::read_bytes(path);
    // For each page, the 273 value is decoded little-endian, and that page's pixel bytes must
    // still sit at that offset in the saved file.
    for (const auto& [list, pixels] : {std::make_pair(&back.ifd0, page1), std::make_pair(&back.further[0], page2)}) {
        uint32_t at = 0;
        for (const ExifEntry& e : *list)
            if (e.tag == 273) CExifData::EntryNumber(e, true, at);
        // The bounds are checked before slicing, so a wrong offset fails the test instead of
        // reading past the buffer.
        ASSERT_LE(at + pixels.size(), saved.size());
        EXPECT_EQ(pixels, bytes_t(saved.begin() + at, saved.begin() + at + pixels.size()));
    }
    auto after = load(path);
    ASSERT_TRUE(after);
    EXPECT_TRUE(same_pixels(*before, *after));
}

// Files the writer refuses, each left exactly as it was with nothing beside it.
TEST_F(ExifWriterTest, RefusedWritesLeaveTheFileAsItWas) {
    const bytes_t jpeg = picture("camera.jpg", 64, 48);
    tiff_builder t;
    // A small valid block for the JPEG case.
    const bytes_t block = make_exif_block(t, {t.short_value(274, 6)}, {t.ascii(36867, kDate)});

    tiff_builder tiled;
    // 256 bytes, one 16×16 tile of 8-bit samples.
    const uint32_t tile = tiled.add_bytes(pattern(256, 3));
    const uint32_t tiled_ifd = tiled.add_ifd(
        {tiled.short_value(256, 16), tiled.short_value(257, 16), tiled.short_value(258, 8), tiled.short_value(259, 1),
         tiled.short_value(262, 1), tiled.short_value(277, 1), tiled.short_value(322, 16), tiled.short_value(323, 16),
         tiled.long_value(324, tile), tiled.long_value(325, 256)});
    (void)tiled_ifd;

    // One refused input: its file name, its bytes, and the edit applied before Save.
    struct refused {
        const char* name;
        bytes_t bytes;
        void (*change)(CExifFile&);
    };
    const refused cases[] = {
        // The block would not fit one APP1 segment.
        {"too-big.jpg", jpeg_with_exif(jpeg, block, true),
         [](CExifFile& e) { e.SetText(EXIF_IFD0, 270, std::string(70000, 'x')); }},
        // Tiles cannot be moved.
        {"tiled.tif", tiled.bytes(), [](CExifFile& e) { e.SetOrientation(1); }},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.bytes);
        // The snapshot is taken after the input is written, so any file Save leaves behind shows
        // up in the comparison.
        const auto files = folder_files(tmp.path());
        CkrImageLoader loader(0);
        // The input must be a picture the imaging library reads, so the refusal comes from the
        // edit and not from a broken file.
        ASSERT_GT(loader.ReadHeader(path).width, 0);  // a picture the imaging library reads
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        c.change(exif);
        // Save fails, the bytes stay as they were, and no new file appears.
        EXPECT_FALSE(exif.Save());
        EXPECT_EQ(c.bytes, kr_test::read_bytes(path));
        EXPECT_EQ(files, folder_files(tmp.path()));
    }
}

TEST_F(ExifWriterTest, FailuresLeaveTheFileAsItWas) {
    const bytes_t jpeg = picture("camera.jpg", 320, 240);
    tiff_builder t;
    const bytes_t original =
        jpeg_with_exif(jpeg, make_exif_block(t, {t.short_value(274, 6)}, {t.ascii(36867, kDate)}), true);
    const std::string path = write("photo.jpg", original);
    const std::string text = write("text.jpg", text_bytes("not a picture"));
    const auto files = folder_files(tmp.path());
    // Run after each case: the original's bytes and the folder listing must both be untouched.
    auto unchanged = [&] {
        EXPECT_EQ(original, kr_test::read_bytes(path));
        EXPECT_EQ(files, folder_files(tmp.path()));
    };

    // The disk fills up while the new file is written.
    {
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        exif.SetOrientation(1);
        struct rlimit old_limit;
        // The current file-size limit is kept so it can be restored.
        ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old_limit));
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        // Half the original's size, so the new file cannot be written in full; a 6000-byte
        // original gives a 3000-byte limit.
        small.rlim_cur = original.size() / 2;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
        // The limit and the handler are restored right after Save and before any check, so later
        // writes work.
        const bool saved = exif.Save();
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(saved);
        unchanged();
    }
    // The destination's folder does not exist.
    {
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        exif.SetOrientation(1);
        // Writing into a folder that does not exist fails without touching the original.
        EXPECT_FALSE(exif.Write(tmp.file("missing/photo.jpg")));
        unchanged();
    }
    // The file is no longer a picture when it is saved.
    {
        CExifFile exif;
        ASSERT_TRUE(exif.Read(path));
        exif.SetOrientation(1);
        // The second argument names the file the picture data comes from; a text file is no
        // picture, so Write fails and path keeps its bytes.
        EXPECT_FALSE(exif.Write(path, text));
        unchanged();
    }
    // Nothing was read.
    {
        // Nothing was read, so there is no path and Save fails.
        CExifFile exif;
        exif.SetOrientation(1);
        EXPECT_FALSE(exif.Save());
        unchanged();
    }
}

// A broken EXIF block cannot be read, so the file is not saved; written
// with fresh data, the broken block is replaced and the picture stays whole.
TEST_F(ExifWriterTest, MalformedExifBlock) {
    const bytes_t jpeg = picture("camera.jpg", 64, 48);
    tiff_builder t;
    // The 270 entry claims 1000000 ASCII bytes at offset 8, far past the file's end.
    const uint32_t ifd0 = t.add_ifd({t.short_value(274, 6), t.raw(270, EXIF_ASCII, 1000000, 8)});  // beyond the file
    (void)ifd0;
    const bytes_t broken = jpeg_with_exif(jpeg, t.bytes(), true);
    const std::string path = write("broken.jpg", broken);

    CExifFile exif;
    // Read fails and so does Save, and the file keeps its bytes.
    EXPECT_FALSE(exif.Read(path));
    exif.SetOrientation(1);
    EXPECT_FALSE(exif.Save());
    EXPECT_EQ(broken, kr_test::read_bytes(path));

    // A CExifFile that never read anything takes its picture from the broken file; the output
    // holds only the new entry plus decodable image data.
    CExifFile fresh;
    fresh.SetOrientation(3);
    const std::string out = tmp.file("fixed.jpg");
    ASSERT_TRUE(fresh.Write(out, path));
    CExifFile back;
    ASSERT_TRUE(back.Read(out));
    ASSERT_EQ(1u, back.ifd0.size());
    EXPECT_EQ(3u, number(back, EXIF_IFD0, 274));
    auto image = load(out);
    ASSERT_TRUE(image);
    EXPECT_EQ(64, image->width);
    // Write leaves its source unmodified.
    EXPECT_EQ(broken, kr_test::read_bytes(path));

    // An EXIF segment whose length runs past the end of the file is not rewritten.
    bytes_t cut = broken;
    // APP1 is at byte 20; bytes 22–23 get the length 0xFFF0 (65520) while the file is cut to 2020
    // bytes.
    const std::size_t app1 = 2 + 18;
    cut[app1 + 2] = 0xFF;
    cut[app1 + 3] = 0xF0;
    cut.resize(app1 + 2000);
    const std::string cut_path = write("cut.jpg", cut);
    EXPECT_FALSE(fresh.Write(tmp.file("cut-out.jpg"), cut_path));
    // access fails, so no output file was created.
    EXPECT_NE(0, ::access(tmp.file("cut-out.jpg").c_str(), F_OK));
}

TEST_F(ExifWriterTest, SaveKeepsModeTimesAndLinks) {
    const std::string real = write("real.jpg", picture("camera.jpg", 64, 48));
    ASSERT_EQ(0, ::chmod(real.c_str(), 0640));
    // Access and modification times; the 500-nanosecond part checks that sub-second precision is
    // kept.
    const struct timespec times[2] = {{1000000000, 0}, {1000000001, 500}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, real.c_str(), times, 0));
    const std::string link = tmp.file("link.jpg");
    // A relative link target, resolved from the link's own folder.
    ASSERT_EQ(0, ::symlink("real.jpg", link.c_str()));

    CExifFile exif;
    // Read through the link fails because there is no EXIF block, but the path is kept for Save.
    EXPECT_FALSE(exif.Read(link));
    exif.SetOrientation(8);
    ASSERT_TRUE(exif.Save());

    struct stat st;
    // The link is still a link, so Save wrote through to its target rather than replacing the
    // link.
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, ::stat(real.c_str(), &st));
    // The target keeps its mode and its modification time.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(1000000001, st.st_mtim.tv_sec);
    EXPECT_EQ(500, st.st_mtim.tv_nsec);
    int orientation = 0;
    EXPECT_TRUE(exif_orientation(real, orientation));
    EXPECT_EQ(8, orientation);
    // Only the two names exist, so no temporary file remains.
    EXPECT_EQ((std::set<std::string>{"link.jpg", "real.jpg"}), folder_files(tmp.path()));

    // Write gives a new file the usual mode.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(exif.Write(tmp.file("copy.jpg")));
    ::umask(old_mask);
    ASSERT_EQ(0, ::stat(tmp.file("copy.jpg").c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
}

}  // namespace
