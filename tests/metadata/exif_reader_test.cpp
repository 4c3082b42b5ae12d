/*
 * Tests the EXIF reader CExifFile, the quick reader exif_orientation and its transform table
 * against files built byte by byte in a temporary folder. Each test assembles TIFF structures with
 * tiff_builder, wraps them in a JPEG, a raw container or a CIFF heap, and writes them through the
 * fixture's write helper. It then reads them back through Read, FindEntry, the thumbnail calls or
 * exif_orientation. The fixture's text and number helpers turn a looked-up entry into a value to
 * compare, or into a marker when the entry is absent. Later tests push the limits: entry and chain
 * caps, wrapped sizes, loops, nesting depth, non-regular files and randomly damaged copies.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImage.h"
#include "metadata/CExifFile.h"
#include "metadata/exif_orientation.h"
#include "tests/support/exif_builder.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

namespace {

using bytes_t = std::vector<unsigned char>;
using kr_test::jpeg_with_exif;
using kr_test::make_exif_block;
using kr_test::text_bytes;
using kr_test::tiff_builder;

// Used both as the ASCII value written into tag 36867 and as the text expected back, so a round
// trip compares equal.
const char* const kDate = "2014:07:21 10:31:05";

// Stand-in thumbnail bytes: a JPEG-looking block with a recognisable body.
bytes_t fake_thumbnail(std::size_t size, unsigned char first = 0xFF) {
    // Every byte below follows i * 7 + 3 modulo 256, so a slice taken from the wrong offset
    // differs from the source. For example, byte 2 is 17 and byte 40 is 27.
    bytes_t b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    // The first byte defaults to 0xFF so the block begins FF D8. Callers pass 0x00 when they need
    // to see whether the reader rewrites that byte.
    b[0] = first;
    b[1] = 0xD8;
    return b;
}

// The fixture inherits tmp from temp_folder_test, so every file a test writes lands in one
// per-test folder.
class ExifReaderTest : public kr_test::temp_folder_test {
protected:
    // EXPECT_TRUE is non-fatal, so a failed write still returns the path and the following Read
    // reports the failure.
    std::string write(const std::string& name, const bytes_t& bytes) {
        const std::string path = tmp.file(name);
        EXPECT_TRUE(kr_test::write_bytes(path, bytes));
        return path;
    }
    static std::string text(const CExifFile& file, int directory, int tag) {
        const ExifEntry* e = file.FindEntry(directory, tag);
        return e ? CExifData::EntryText(*e) : "<none>";
    }
    static uint32_t number(const CExifFile& file, int directory, int tag) {
        const ExifEntry* e = file.FindEntry(directory, tag);
        // This sentinel comes back when the entry is missing, so a lookup of an absent tag cannot
        // match any expected number.
        uint32_t value = 0xDEADBEEF;
        // Maker-note entries may use their own byte order, so entries of EXIF_MAKER are decoded
        // with maker_little_endian and all others with the file's order.
        if (e)
            CExifData::EntryNumber(*e, directory == EXIF_MAKER ? file.maker_little_endian : file.little_endian, value);
        return value;
    }
    bytes_t camera_picture() {
        // A real 64 x 48 JPEG from the media generator. It gives the EXIF block a decodable
        // picture to sit in front of.
        const std::string path = kr_test::make_picture(tmp.file("camera.jpg"), 64, 48);
        EXPECT_FALSE(path.empty());
        return kr_test::read_bytes(path);
    }
};

TEST_F(ExifReaderTest, ReadsDateAndOrientationFromJpegWithAndWithoutJfif) {
    const bytes_t picture = camera_picture();
    // Covers four layouts: both byte orders ("II" little-endian, "MM" big-endian), each with the
    // EXIF block either first or after a JFIF block.
    for (bool little_endian : {true, false}) {
        for (bool after_jfif : {false, true}) {
            SCOPED_TRACE(std::string(little_endian ? "II" : "MM") + (after_jfif ? " after JFIF" : " first"));
            tiff_builder t(little_endian);
            const bytes_t block =
                make_exif_block(t, {t.ascii(271, "Camera Maker"), t.short_value(274, 6)}, {t.ascii(36867, kDate)});
            const std::string path = write("photo.jpg", jpeg_with_exif(picture, block, after_jfif));

            CExifFile exif;
            ASSERT_TRUE(exif.Read(path));
            EXPECT_EQ(path, exif.GetPath());
            EXPECT_EQ(little_endian, exif.little_endian);
            EXPECT_EQ(kDate, text(exif, EXIF_EXIF, 36867));
            // The entry keeps its declared type and the directory it came from, not only its
            // value.
            EXPECT_EQ(EXIF_ASCII, exif.FindEntry(EXIF_EXIF, 36867)->type);
            EXPECT_EQ(EXIF_EXIF, exif.FindEntry(EXIF_EXIF, 36867)->directory);
            EXPECT_EQ("Camera Maker", text(exif, EXIF_IFD0, 271));
            EXPECT_EQ(6u, number(exif, EXIF_IFD0, 274));
            EXPECT_FALSE(exif.IsRaw());
            EXPECT_FALSE(exif.IsCrw());
            // The block was built without a thumbnail, so there is no IFD1 data and GetThumbnail
            // stays empty.
            EXPECT_TRUE(exif.GetThumbnail().empty());

            int orientation = 0;
            // The quick reader opens the file by path on its own and does not use the CExifFile
            // state above.
            EXPECT_TRUE(exif_orientation(path, orientation));
            EXPECT_EQ(6, orientation);
        }
    }
}

TEST_F(ExifReaderTest, QuickOrientationFindsExifOnlyAfterAStandardJfifBlock) {
    tiff_builder t;
    const bytes_t block = make_exif_block(t, {t.short_value(274, 8)}, {t.ascii(36867, kDate)});
    // The block is placed after a JFIF block and given no picture data, which is the only layout
    // the quick reader accepts here.
    const bytes_t standard = jpeg_with_exif({}, block, true);
    // The same with a comment segment between the JFIF block and the EXIF block.
    bytes_t with_comment = standard;
    // A comment segment: marker FF FE, then a length of 6 that counts the 2 length bytes plus the
    // 4 text bytes.
    const bytes_t comment = {0xFF, 0xFE, 0x00, 0x06, 'a', 'b', 'c', 'd'};
    // Offset 20 is the point the test takes as the end of the JFIF block, so the inserted segment
    // pushes the EXIF block 8 bytes further back.
    with_comment.insert(with_comment.begin() + 20, comment.begin(), comment.end());

    const std::string first = write("first.jpg", standard);
    const std::string second = write("second.jpg", with_comment);
    int orientation = -1;
    EXPECT_TRUE(exif_orientation(first, orientation));
    EXPECT_EQ(8, orientation);

    orientation = -1;
    // The quick reader does not step over other segments, so a failed search leaves orientation
    // untouched at -1.
    EXPECT_FALSE(exif_orientation(second, orientation));
    EXPECT_EQ(-1, orientation);
    CExifFile exif;  // the full reader walks the segments
    ASSERT_TRUE(exif.Read(second));
    EXPECT_EQ(kDate, text(exif, EXIF_EXIF, 36867));
}

// Each row sets the byte order, whether tag 274 exists, its value, whether IFD0 is placed far
// away, and whether the quick reader should succeed.
TEST_F(ExifReaderTest, QuickOrientationCases) {
    const struct {
        const char* name;
        bool little_endian;
        bool has_tag;
        uint16_t value;
        // 70000 bytes of padding push IFD0 past 65536 bytes. The quick reader does not look that
        // far.
        bool far_away;  // IFD0 placed beyond the first 64 KB
        bool found;
    } cases[] = {
        {"ii-1", true, true, 1, false, true},
        {"mm-8", false, true, 8, false, true},
        {"nine", true, true, 9, false, false},
        {"zero", true, true, 0, false, false},
        {"high-byte", false, true, 0x0106, false, false},
        {"no-tag", true, false, 0, false, false},
        {"far", true, true, 6, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tiff_builder t(c.little_endian);
        // The padding is added before the directory, so IFD0's offset lands beyond the padding.
        if (c.far_away) t.add_bytes(bytes_t(70000, 0));
        const uint32_t ifd0 =
            t.add_ifd(c.has_tag ? std::vector<tiff_builder::entry>{t.short_value(256, 10), t.short_value(274, c.value)}
                                : std::vector<tiff_builder::entry>{t.short_value(256, 10)});
        // IFD0 is written as the first directory in the TIFF header, so the quick reader starts
        // its walk there.
        t.set_ifd0(ifd0);
        int orientation = -1;
        EXPECT_EQ(c.found, exif_orientation(write(std::string(c.name) + ".tif", t.bytes()), orientation));
        // On failure orientation must keep its -1; on success it holds the stored value.
        EXPECT_EQ(c.found ? c.value : -1, orientation);
    }
    int orientation = -1;
    // An empty file, a file that breaks off inside an APP1 header, and a missing file must all
    // fail without setting orientation.
    EXPECT_FALSE(exif_orientation(write("empty.jpg", {}), orientation));
    EXPECT_FALSE(exif_orientation(write("short.jpg", {0xFF, 0xD8, 0xFF, 0xE1, 0x00}), orientation));
    EXPECT_FALSE(exif_orientation(tmp.file("missing.jpg"), orientation));
    EXPECT_EQ(-1, orientation);
}

TEST_F(ExifReaderTest, OrientationToTransform) {
    // Index i holds the expected transform for orientation i. Only 2, 3, 4, 6 and 8 map to
    // non-zero codes, and every other value in 0 to 9 maps to 0.
    const int expected[] = {0, 0, 4, 3, 5, 0, 1, 0, 2, 0};  // orientations 0..9
    for (int orientation = 0; orientation <= 9; ++orientation)
        EXPECT_EQ(expected[orientation], exif_orientation_to_transform(orientation)) << orientation;
    // A negative orientation also gives 0 rather than indexing outside the table.
    EXPECT_EQ(0, exif_orientation_to_transform(-6));
}

TEST_F(ExifReaderTest, DirectoryOfAThousandEntriesReadsAndOneMoreFails) {
    // 1000 entries is the largest directory Read accepts; one more fails the whole file.
    for (int count : {1000, 1001}) {
        tiff_builder t;
        std::vector<tiff_builder::entry> entries;
        // Tags 1000 + i keep every tag distinct and ascending, so only the count differs between
        // the two rounds.
        for (int i = 0; i < count; ++i) entries.push_back(t.short_value(static_cast<uint16_t>(1000 + i), 1));
        t.add_ifd(entries);
        CExifFile exif;
        const std::string path = write("many.tif", t.bytes());
        EXPECT_EQ(count == 1000, exif.Read(path)) << count;
        // A failed Read leaves no entries behind and no path, even though the file opened.
        EXPECT_EQ(count == 1000 ? 1000u : 0u, exif.ifd0.size());
        EXPECT_EQ(count == 1000 ? path : "", exif.GetPath());
    }
}

TEST_F(ExifReaderTest, ImpossibleSizesAndOffsetsFailTheFile) {
    using entry = tiff_builder::entry;
    tiff_builder t;
    const struct {
        const char* name;
        entry bad;
        bool in_exif;
    } cases[] = {
        {"larger than the file", t.raw(700, EXIF_LONG, 2000, 8), false},
        {"4 x count wraps to 4 in 32 bits", t.raw(700, EXIF_LONG, 0x40000001, 8), false},
        {"8 x count wraps to 8 in 32 bits", t.raw(33434, EXIF_RATIONAL, 0x20000001, 8), true},
        {"offset near 4 GiB", t.raw(270, EXIF_ASCII, 10, 0xFFFFFFF0), false},
        {"interoperability directory outside", t.raw(40965, EXIF_LONG, 1, 0x00FFFFF0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<entry> ifd0 = {t.short_value(274, 1)};
        std::vector<entry> exif = {t.ascii(36867, kDate)};
        (c.in_exif ? exif : ifd0).push_back(c.bad);
        // A fresh reader per row, so leftovers from an earlier row cannot hide a failure.
        CExifFile file;
        EXPECT_FALSE(file.Read(write("bad.jpg", jpeg_with_exif({}, make_exif_block(t, ifd0, exif), false))));
        // A failed Read keeps neither IFD0 nor EXIF entries, even ones read before the bad entry.
        EXPECT_TRUE(file.ifd0.empty());
        EXPECT_TRUE(file.exif.empty());
    }

    // The EXIF pointer leads outside the file, or to a directory that
    // claims a successor.
    tiff_builder outside;
    // The only entry points the EXIF directory at 0x7FFFFFF0, beyond the end of this small file.
    outside.add_ifd({outside.long_value(34665, 0x7FFFFFF0)});
    CExifFile file;
    EXPECT_FALSE(file.Read(write("outside.tif", outside.bytes())));

    tiff_builder chained;
    // The pointer is written as 0 first and patched once the EXIF directory's offset is known.
    const uint32_t main = chained.add_ifd({chained.long_value(34665, 0)});
    const uint32_t exif_dir = chained.add_ifd({chained.ascii(36867, kDate)});
    // Sets field 0 of main's first entry (the EXIF pointer) to the EXIF directory's offset.
    chained.set_field(main, 0, exif_dir);
    // An EXIF directory with a successor fails the file. Resetting the successor to 0 below makes
    // the same bytes read, and shows that the reused reader recovers.
    chained.set_next(exif_dir, main);
    EXPECT_FALSE(file.Read(write("exif-next.tif", chained.bytes())));
    chained.set_next(exif_dir, 0);
    EXPECT_TRUE(file.Read(write("exif-next.tif", chained.bytes())));
}

TEST_F(ExifReaderTest, InteroperabilityDirectoryIsKeptWhole) {
    tiff_builder t;
    const uint32_t main = t.add_ifd({t.long_value(34665, 0)});
    // Entry 1 (tag 40965) is patched below to point at the interoperability directory.
    const uint32_t exif = t.add_ifd({t.ascii(36867, kDate), t.long_value(40965, 0)});
    // Both values are 4 bytes or less, so they sit inside their entries and the directory holds no
    // outside data.
    const uint32_t interop = t.add_ifd({t.ascii(1, "R98"), t.undefined(2, text_bytes("0100"))});
    t.set_field(main, 0, exif);
    t.set_field(exif, 1, interop);

    CExifFile file;
    ASSERT_TRUE(file.Read(write("interop.tif", t.bytes())));
    const ExifEntry* e = file.FindEntry(EXIF_EXIF, 40965);
    ASSERT_NE(nullptr, e);
    // The interoperability directory is not parsed into entries but kept as raw UNDEFINED bytes.
    EXPECT_EQ(EXIF_UNDEFINED, e->type);
    // 30 bytes: a 2-byte entry count, two 12-byte entries and a 4-byte next pointer, that is 2 +
    // 24 + 4.
    EXPECT_EQ(2u * 12 + 6, e->count);
    // The kept data must equal those 30 bytes of the file exactly, starting at the directory's
    // offset.
    const bytes_t expected(t.bytes().begin() + interop, t.bytes().begin() + interop + 30);
    EXPECT_EQ(expected, e->data);

    // A directory whose count reaches past the end of the file fails.
    t.set_field(exif, 1, t.add_bytes({0xFF, 0xFF}));
    EXPECT_FALSE(file.Read(write("interop.tif", t.bytes())));
}

TEST_F(ExifReaderTest, PagesOfATiffBecomeFurtherDirectoriesAndThumbnailPagesIfd1) {
    tiff_builder t;
    const bytes_t thumbnail = fake_thumbnail(300);
    // The first directory becomes IFD0. Every later directory in the chain is sorted by whether it
    // carries thumbnail tags.
    const uint32_t page1 = t.add_ifd({t.short_value(256, 640), t.short_value(257, 480), t.ascii(305, "scanner")});
    const uint32_t page2 = t.add_ifd({t.short_value(256, 320), t.short_value(257, 240), t.ascii(305, "scanner")});
    const uint32_t page3 = t.add_ifd({t.short_value(256, 64), t.short_value(259, 6), t.long_value(513, 0),
                                      t.long_value(514, static_cast<uint32_t>(thumbnail.size()))});
    t.set_field(page3, 2, t.add_bytes(thumbnail));
    const uint32_t page4 = t.add_ifd({t.short_value(256, 32), t.short_value(297, 1)});  // 297 is no thumbnail tag
    t.set_next(page1, page2);
    t.set_next(page2, page3);
    t.set_next(page3, page4);

    CExifFile file;
    ASSERT_TRUE(file.Read(write("pages.tif", t.bytes())));
    // page2 and page4 have no thumbnail tags, so they become further[0] (3 entries) and further[1]
    // (2 entries), while page3 goes to IFD1.
    ASSERT_EQ(2, file.further_count);
    EXPECT_EQ(3u, file.further[0].size());
    EXPECT_EQ(EXIF_FURTHER, file.further[0][0].directory);
    EXPECT_EQ(2u, file.further[1].size());
    ASSERT_EQ(4u, file.ifd1.size());
    EXPECT_EQ(EXIF_IFD1, file.ifd1[0].directory);
    // The thumbnail is cut from the file by page3's offset and length, even though page3 is the
    // third directory and not the second.
    EXPECT_EQ(thumbnail, file.GetThumbnail());
}

TEST_F(ExifReaderTest, DirectoryChainEndsAtARepeatAndAtItsCap) {
    {
        tiff_builder t;
        const uint32_t ifd0 = t.add_ifd({t.ascii(305, "a")});
        const uint32_t second = t.add_ifd({t.ascii(305, "b")});
        t.set_next(ifd0, second);
        // A successor pointing back to IFD0 or to the directory itself ends the chain, so the
        // second directory is counted once and the walk stops.
        t.set_next(second, ifd0);  // back to the start
        CExifFile file;
        ASSERT_TRUE(file.Read(write("loop.tif", t.bytes())));
        EXPECT_EQ(1, file.further_count);
        t.set_next(second, second);  // to itself
        ASSERT_TRUE(file.Read(write("loop.tif", t.bytes())));
        EXPECT_EQ(1, file.further_count);
    }
    {
        tiff_builder t;
        uint32_t previous = t.add_ifd({t.ascii(305, "page")});
        // 100 successors after IFD0, more than the chain cap, so further_count stops exactly at
        // kMaxChain and Read still succeeds.
        for (int i = 0; i < 100; ++i) {
            const uint32_t page = t.add_ifd({t.ascii(305, "page")});
            t.set_next(previous, page);
            previous = page;
        }
        CExifFile file;
        ASSERT_TRUE(file.Read(write("long.tif", t.bytes())));
        EXPECT_EQ(CExifFile::kMaxChain, file.further_count);
    }
}

TEST_F(ExifReaderTest, EmbeddedThumbnailOfIfd1) {
    const bytes_t thumbnail = fake_thumbnail(2000);
    tiff_builder t;
    const std::string path =
        write("thumb.jpg",
              jpeg_with_exif(camera_picture(),
                             make_exif_block(t, {t.short_value(274, 1)}, {t.ascii(36867, kDate)}, thumbnail), true));
    CExifFile file;
    ASSERT_TRUE(file.Read(path));
    EXPECT_EQ(thumbnail, file.GetThumbnail());
    bytes_t found;
    // GetThumbnailBytes and the static FindThumbnail each return the same bytes that Read stored.
    EXPECT_TRUE(file.GetThumbnailBytes(path, found));
    EXPECT_EQ(thumbnail, found);
    found.clear();
    EXPECT_TRUE(CExifFile::FindThumbnail(path, found));
    EXPECT_EQ(thumbnail, found);
    CExifFile fresh;  // reads the file first
    found.clear();
    // A reader that has not read yet reads the file itself before answering.
    EXPECT_TRUE(fresh.GetThumbnailBytes(path, found));
    EXPECT_EQ(thumbnail, found);

    // A length that reaches past the end of the file: no thumbnail, the rest reads.
    tiff_builder bad;
    const uint32_t ifd0 = bad.add_ifd({bad.short_value(274, 3)});
    const uint32_t ifd1 =
        bad.add_ifd({bad.short_value(259, 6), bad.long_value(513, 0), bad.long_value(514, 0xFFFFFF00)});
    bad.set_field(ifd1, 1, bad.add_bytes(thumbnail));
    bad.set_next(ifd0, ifd1);
    const std::string bad_path = write("bad-thumb.tif", bad.bytes());
    // The bad length costs only the thumbnail: Read still succeeds and IFD1 keeps all 3 entries.
    ASSERT_TRUE(file.Read(bad_path));
    EXPECT_EQ(3u, file.ifd1.size());
    EXPECT_TRUE(file.GetThumbnail().empty());
    EXPECT_FALSE(file.GetThumbnailBytes(bad_path, found));
}

TEST_F(ExifReaderTest, LoadThumbnailDecodesTheEmbeddedPicture) {
    const std::string small = kr_test::make_picture(tmp.file("small.jpg"), 40, 30);
    ASSERT_FALSE(small.empty());
    tiff_builder t;
    const std::string path =
        write("photo.jpg",
              jpeg_with_exif(camera_picture(),
                             make_exif_block(t, {t.short_value(274, 1)}, {}, kr_test::read_bytes(small)), false));
    // Counts the temporary folder's entries, including "." and "..". Only the count before and
    // after is compared, so those two entries cancel out.
    const auto temp_entries = [] {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(temp_folder().c_str())) {
            while (dirent* e = ::readdir(dir)) names.push_back(e->d_name);
            ::closedir(dir);
        }
        return names.size();
    };
    const std::size_t before = temp_entries();

    CExifFile file;
    // The caller owns the returned image, so unique_ptr frees it.
    std::unique_ptr<CkrImage> image(file.LoadThumbnail(path));
    ASSERT_TRUE(image);
    EXPECT_EQ(40, image->width);
    EXPECT_EQ(30, image->height);
    // LoadThumbnail also leaves the reader pointing at that path.
    EXPECT_EQ(path, file.GetPath());
    image.reset(file.LoadThumbnail(path));  // the thumbnail held from Read
    ASSERT_TRUE(image);
    EXPECT_EQ(40, image->width);
    EXPECT_EQ(before, temp_entries());  // no temporary file left behind

    // No thumbnail, or one that does not decode: none.
    tiff_builder u;
    // A block without a thumbnail gives no image.
    EXPECT_EQ(nullptr, file.LoadThumbnail(write(
                           "plain.jpg", jpeg_with_exif({}, make_exif_block(u, {u.short_value(274, 1)}, {}), false))));
    EXPECT_EQ(nullptr,
              file.LoadThumbnail(write(
                  "broken.jpg",
                  jpeg_with_exif({}, make_exif_block(u, {u.short_value(274, 1)}, {}, fake_thumbnail(100)), false))));
    EXPECT_EQ(before, temp_entries());
}

TEST_F(ExifReaderTest, MakerNotes) {
    // The first byte is 0x00 rather than 0xFF, so the test can see whether the reader rewrites it.
    const bytes_t thumbnail = fake_thumbnail(500, 0x00);
    // Olympus: "OLYMP\0", version, directory at 8 with the thumbnail in 0x0100.
    {
        tiff_builder t;
        const uint32_t picture = t.add_bytes(thumbnail);
        // An 8-byte header (the 6-byte name plus a 2-byte version) puts the maker directory at
        // offset 8, which maker_offset reports.
        bytes_t note = {'O', 'L', 'Y', 'M', 'P', 0, 1, 0};
        const bytes_t dir =
            t.inline_ifd({t.raw(0x0100, EXIF_UNDEFINED, static_cast<uint32_t>(thumbnail.size()), picture)});
        note.insert(note.end(), dir.begin(), dir.end());
        const uint32_t main = t.add_ifd({t.long_value(34665, 0)});
        t.set_ifd0(main);
        // Tag 37500 holds the maker note in the EXIF directory. Patching field 0 of main links
        // IFD0's EXIF pointer to that directory.
        t.set_field(main, 0, t.add_ifd({t.ascii(36867, kDate), t.undefined(37500, note)}));

        const std::string path = write("olympus.jpg", jpeg_with_exif({}, t.bytes(), false));
        CExifFile file;
        ASSERT_TRUE(file.Read(path));
        EXPECT_EQ(MAKER_OLYMPUS, file.maker_kind);
        EXPECT_EQ(8u, file.maker_offset);
        ASSERT_EQ(1u, file.maker.size());
        EXPECT_EQ(EXIF_MAKER, file.maker[0].directory);
        EXPECT_EQ(thumbnail, file.maker[0].data);
        bytes_t found;
        ASSERT_TRUE(file.GetThumbnailBytes(path, found));
        // This maker type's thumbnail comes back unchanged, with its first byte still 0x00.
        EXPECT_EQ(thumbnail, found);  // taken as stored
    }
    // Minolta: a generic maker directory starting with tag 0 "MLT0"; the
    // picture at 0x0088 / 0x0089 (big-endian) gets 0xFF as its first byte.
    {
        tiff_builder t(false);
        const uint32_t picture = t.add_bytes(thumbnail);
        // An untagged directory whose entry 0 carries "MLT0" marks this maker type. Tags 0x0088
        // and 0x0089 give the picture's offset and length.
        const bytes_t note = t.inline_ifd({t.undefined(0, text_bytes("MLT0")), t.long_value(0x0088, picture),
                                           t.long_value(0x0089, static_cast<uint32_t>(thumbnail.size()))});
        const uint32_t main = t.add_ifd({t.long_value(34665, 0)});
        t.set_ifd0(main);
        t.set_field(main, 0, t.add_ifd({t.undefined(37500, note)}));
        const std::string path = write("minolta.mrw.jpg", jpeg_with_exif({}, t.bytes(), false));
        bytes_t found;
        ASSERT_TRUE(CExifFile::FindThumbnail(path, found));
        bytes_t expected = thumbnail;
        // For this maker type the reader sets the first byte to 0xFF, so the expected bytes differ
        // from the stored ones only there.
        expected[0] = 0xFF;
        EXPECT_EQ(expected, found);
    }
    // Nikon type 3: its own TIFF header at 10, offsets relative to it.
    for (const char* order : {"MM", "XX"}) {
        SCOPED_TRACE(order);
        tiff_builder t(true);
        tiff_builder inner(false);
        // A 10-byte header, then an inner TIFF header: two byte-order bytes, 42, and the offset 8
        // of its first directory.
        bytes_t note = {'N',
                        'i',
                        'k',
                        'o',
                        'n',
                        0,
                        0x02,
                        0x10,
                        0,
                        0,
                        static_cast<unsigned char>(order[0]),
                        static_cast<unsigned char>(order[1]),
                        0,
                        42,
                        0,
                        0,
                        0,
                        8};
        // One inline entry and one value stored after the directory (at 8 + 18 + 4 = 30 from the inner header).
        const bytes_t dir =
            inner.inline_ifd({inner.short_value(0x0002, 200), inner.raw(0x0084, EXIF_ASCII, 8, 8 + 2 + 2 * 12 + 4)});
        note.insert(note.end(), dir.begin(), dir.end());
        // The lens text keeps its terminating NUL, so its count is 8 and it is stored outside the
        // entry.
        const bytes_t lens = text_bytes(std::string("18-55mm", 8));
        note.insert(note.end(), lens.begin(), lens.end());
        const uint32_t main = t.add_ifd({t.long_value(34665, 0)});
        t.set_ifd0(main);
        t.set_field(main, 0, t.add_ifd({t.undefined(37500, note)}));

        CExifFile file;
        const bool sound = order[0] == 'M';
        // Unlike the garbage note further down, an inner header with an unknown byte order fails
        // the whole file.
        ASSERT_EQ(sound, file.Read(write("nikon.jpg", jpeg_with_exif({}, t.bytes(), false))));
        if (!sound) continue;
        EXPECT_EQ(MAKER_NIKON3, file.maker_kind);
        EXPECT_FALSE(file.maker_little_endian);
        // 18 is the 10-byte header plus the inner directory offset 8.
        EXPECT_EQ(18u, file.maker_offset);
        // The entries are big-endian even though the outer file is little-endian, which is why
        // number decodes with maker_little_endian.
        EXPECT_EQ(200u, number(file, EXIF_MAKER, 0x0002));
        EXPECT_EQ("18-55mm", text(file, EXIF_MAKER, 0x0084));
    }
    // A maker note that is no directory leaves the maker list empty.
    {
        tiff_builder t;
        const uint32_t main = t.add_ifd({t.long_value(34665, 0)});
        // A 40-byte note of 0xEE matches no known maker layout.
        t.set_field(main, 0, t.add_ifd({t.ascii(36867, kDate), t.undefined(37500, bytes_t(40, 0xEE))}));
        CExifFile file;
        ASSERT_TRUE(file.Read(write("garbage-note.tif", t.bytes())));
        EXPECT_TRUE(file.maker.empty());
        // Read still succeeds and the EXIF date is kept. Only the maker list and maker_offset stay
        // empty.
        EXPECT_EQ(0u, file.maker_offset);
        EXPECT_EQ(kDate, text(file, EXIF_EXIF, 36867));
    }
}

// A Canon CIFF heap: the records' data, then the directory, then its offset.
struct crw_record {
    uint16_t type;
    // For a type with bit 0x4000 the data sits in the record itself and is copied into its 8-byte
    // slot.
    bytes_t data;             // in-record data (8 bytes) when type has 0x4000
    bool whole_heap = false;  // a record that points at its own heap
};

// Lays out out-of-record data first, then a 2-byte record count, 10 bytes per record (a 2-byte
// type plus 8 bytes), then the directory's 4-byte offset. Offsets are relative to the heap's
// start.
bytes_t crw_heap(const std::vector<crw_record>& records) {
    tiff_builder le(true);
    bytes_t heap;
    std::vector<std::pair<uint32_t, uint32_t>> places;
    for (const auto& r : records) {
        // Every record gets an offset, but only records without bit 0x4000 add their bytes to the
        // heap.
        places.emplace_back(static_cast<uint32_t>(heap.size()), static_cast<uint32_t>(r.data.size()));
        if (!(r.type & 0x4000)) heap.insert(heap.end(), r.data.begin(), r.data.end());
    }
    const auto dir = static_cast<uint32_t>(heap.size());
    // The size of the whole heap. For one 7-byte record: 7 + 2 + 10 + 4 = 23.
    const auto total = static_cast<uint32_t>(dir + 2 + records.size() * 10 + 4);
    const bytes_t count = le.u16(static_cast<uint16_t>(records.size()));
    heap.insert(heap.end(), count.begin(), count.end());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bytes_t type = le.u16(records[i].type);
        heap.insert(heap.end(), type.begin(), type.end());
        bytes_t rest(8, 0);
        if (records[i].type & 0x4000) {
            std::copy(records[i].data.begin(), records[i].data.end(), rest.begin());
        } else {
            // A self-referring record claims the whole heap, offset 0 with length total, so its
            // contents include itself.
            const bytes_t length = le.u32(records[i].whole_heap ? total : places[i].second);
            const bytes_t offset = le.u32(records[i].whole_heap ? 0 : places[i].first);
            std::copy(length.begin(), length.end(), rest.begin());
            std::copy(offset.begin(), offset.end(), rest.begin() + 4);
        }
        heap.insert(heap.end(), rest.begin(), rest.end());
    }
    // The heap ends with the offset of its directory, so a reader starts from the heap's last 4
    // bytes.
    const bytes_t offset = le.u32(dir);
    heap.insert(heap.end(), offset.begin(), offset.end());
    return heap;
}

bytes_t crw_file(const bytes_t& heap) {
    // A little-endian header whose first value, 26, is the header length. The bytes up to offset
    // 26 are zero-padded, so the heap starts at 26.
    bytes_t file = {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 2, 0, 1, 0};
    file.resize(26, 0);
    file.insert(file.end(), heap.begin(), heap.end());
    return file;
}

TEST_F(ExifReaderTest, CanonCrwHeap) {
    tiff_builder le(true);
    const bytes_t jpeg = fake_thumbnail(1200);
    bytes_t time = le.u32(1086093000);  // 2004-06-01 12:30:00 UTC
    time.resize(8, 0);
    bytes_t info;
    // Seven 32-bit values. The checks below expect 3072 and 2048 to come back as tags 40962 and
    // 40963, and this record to give orientation 6.
    for (uint32_t v : {3072u, 2048u, 0x3FC00000u, 90u, 0u, 0u, 0u}) {
        const bytes_t b = le.u32(v);
        info.insert(info.end(), b.begin(), b.end());
    }
    // A nested heap holding only a description record, read into tag 270.
    const bytes_t inner = crw_heap({{0x0805, text_bytes(std::string("A trip", 7))}});
    const bytes_t heap = crw_heap({
        {0x080A, text_bytes(std::string("Canon\0Canon EOS D60\0", 20))},
        {0x4000 | 0x180E, time},
        {0x1810, info},
        {0x300A, inner},
        {0x300B, {}, true},  // contains itself
        {0x2007, jpeg},
    });
    const std::string path = write("IMG_0001.CRW", crw_file(heap));

    CExifFile file;
    ASSERT_TRUE(file.Read(path));
    EXPECT_TRUE(file.IsCrw());
    EXPECT_TRUE(file.IsRaw());
    EXPECT_EQ("Canon", text(file, EXIF_IFD0, 271));
    EXPECT_EQ("Canon EOS D60", text(file, EXIF_IFD0, 272));
    EXPECT_EQ("A trip", text(file, EXIF_IFD0, 270));
    // The one timestamp record fills three date tags, all in this text form.
    EXPECT_EQ("2004-06-01 12:30:00", text(file, EXIF_IFD0, 306));
    EXPECT_EQ("2004-06-01 12:30:00", text(file, EXIF_EXIF, 36867));
    EXPECT_EQ("2004-06-01 12:30:00", text(file, EXIF_EXIF, 36868));
    EXPECT_EQ(3072u, number(file, EXIF_EXIF, 40962));
    EXPECT_EQ(2048u, number(file, EXIF_EXIF, 40963));
    EXPECT_EQ(6u, number(file, EXIF_IFD0, 274));
    EXPECT_EQ(jpeg, file.GetThumbnail());
    EXPECT_EQ(jpeg.size(), file.GetCrwJpegLength());
    // The JPEG starts after the 26-byte header, the 20-byte maker record, the 28-byte info record
    // and the nested heap. The inline time and the self record add no heap bytes.
    EXPECT_EQ(26u + 20 + 28 + inner.size(), file.GetCrwJpegOffset());
    bytes_t found;
    EXPECT_TRUE(CExifFile::FindThumbnail(path, found));
    EXPECT_EQ(jpeg, found);

    // Nesting: the description is read 8 heaps down, not 9.
    for (int depth : {8, 9}) {
        bytes_t nested = crw_heap({{0x0805, text_bytes(std::string("deep", 5))}});
        // Each round wraps the heap one level deeper, so the description ends up depth levels
        // below the top heap.
        for (int i = 0; i < depth; ++i) nested = crw_heap({{0x300A, nested}});
        ASSERT_TRUE(file.Read(write("nested.crw", crw_file(nested))));
        // At 9 levels the description is out of reach, yet Read still succeeds.
        EXPECT_EQ(depth == 8 ? "deep" : "<none>", text(file, EXIF_IFD0, 270)) << depth;
    }
}

TEST_F(ExifReaderTest, RawContainers) {
    tiff_builder t(false);
    // A big-endian TIFF block, wrapped below in three containers and used once on its own.
    const bytes_t block = make_exif_block(t, {t.ascii(271, "Maker")}, {t.ascii(36867, kDate)});

    // An 8-byte header, then a block with a 4-byte length of 4 and 4 data bytes, then a block
    // whose length is the TIFF block's size.
    bytes_t mrw = {0, 'M', 'R', 'M', 0, 0, 0, 0};
    const bytes_t prd = {0, 'P', 'R', 'D', 0, 0, 0, 4, 1, 2, 3, 4};
    mrw.insert(mrw.end(), prd.begin(), prd.end());
    const bytes_t ttw = {0,
                         'T',
                         'T',
                         'W',
                         0,
                         0,
                         static_cast<unsigned char>(block.size() >> 8),
                         static_cast<unsigned char>(block.size())};
    mrw.insert(mrw.end(), ttw.begin(), ttw.end());
    mrw.insert(mrw.end(), block.begin(), block.end());

    bytes_t raf = text_bytes("FUJIFILMCCD-RAW 0201FF383501");
    // The text header is zero-padded to 114 bytes, then followed by the "Exif" marker and the TIFF
    // block.
    raf.resize(114, 0);
    const bytes_t exif = {'E', 'x', 'i', 'f', 0, 0};
    raf.insert(raf.end(), exif.begin(), exif.end());
    raf.insert(raf.end(), block.begin(), block.end());

    bytes_t olympus = block;
    // Bytes 2 and 3 replace the TIFF magic number, so the block no longer starts as a standard
    // TIFF.
    olympus[2] = 'O';  // "MMOR"
    olympus[3] = 'R';

    const struct {
        const char* name;
        bytes_t bytes;
    } containers[] = {
        {"minolta.mrw", mrw},
        {"fuji.raf", raf},
        {"olympus.orf", olympus},
        {"no-picture.tif", block},
    };
    for (const auto& c : containers) {
        SCOPED_TRACE(c.name);
        CExifFile file;
        ASSERT_TRUE(file.Read(write(c.name, c.bytes)));
        EXPECT_TRUE(file.IsRaw());  // the imaging library reads no JPEG or TIFF picture there
        EXPECT_FALSE(file.IsCrw());
        EXPECT_EQ(kDate, text(file, EXIF_EXIF, 36867));
        EXPECT_EQ("Maker", text(file, EXIF_IFD0, 271));
    }

    // Real pictures are not raw, unless named .dng.
    const std::string tiff = kr_test::make_picture(tmp.file("scan.tif"), 32, 24);
    ASSERT_FALSE(tiff.empty());
    const struct {
        std::string name;
        bytes_t bytes;
        bool raw;
    } pictures[] = {
        {"scan.tif", kr_test::read_bytes(tiff), false},
        {"scan.dng", kr_test::read_bytes(tiff), true},
        {"photo.jpg", jpeg_with_exif(camera_picture(), block, false), false},
    };
    for (const auto& c : pictures) {
        SCOPED_TRACE(c.name);
        CExifFile file;
        ASSERT_TRUE(file.Read(write(c.name, c.bytes)));
        EXPECT_EQ(c.raw, file.IsRaw());
    }
}

TEST_F(ExifReaderTest, NoTiffStructureOrNoRegularFile) {
    ::mkfifo(tmp.file("pipe.jpg").c_str(), 0600);
    // The order matters: the first four are regular files, and the check below relies on those
    // being indexes 0 to 3.
    const std::string paths[] = {
        write("text.jpg", text_bytes("hello")),
        write("png.png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}),
        write("scan.jpg", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9}),
        write("badmagic.tif", {'I', 'I', 43, 0, 8, 0, 0, 0}),
        tmp.file("pipe.jpg"),  // must not block
        tmp.path(),
        tmp.file("missing.jpg"),
    };
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        const std::string& path = paths[i];
        SCOPED_TRACE(path);
        CExifFile file;
        EXPECT_FALSE(file.Read(path));
        // A file that opens stays the one to write (the EXIF writer gives a
        // JPEG without EXIF data a new block); the others leave no path.
        EXPECT_EQ(i < 4 ? path : "", file.GetPath());
        bytes_t found;
        EXPECT_FALSE(file.GetThumbnailBytes(path, found));
        int orientation = -1;
        // Every path fails every reader: Read, the thumbnail lookup and the quick orientation
        // reader alike.
        EXPECT_FALSE(exif_orientation(path, orientation));
    }
}

// Damaged copies of sound files: every reader must end, whatever it answers,
// and hold no more than the limits allow.
TEST_F(ExifReaderTest, DamagedFilesEndWithoutCrashOrHang) {
    const bytes_t thumbnail = fake_thumbnail(400);
    tiff_builder t;
    const uint32_t picture = t.add_bytes(thumbnail);
    bytes_t note = {'O', 'L', 'Y', 'M', 'P', 0, 1, 0};
    const bytes_t dir = t.inline_ifd({t.raw(0x0100, EXIF_UNDEFINED, static_cast<uint32_t>(thumbnail.size()), picture)});
    note.insert(note.end(), dir.begin(), dir.end());
    // Field 2 of IFD0 (the EXIF pointer) is patched once the EXIF directory is placed. Field 2 of
    // the EXIF directory likewise points at the interoperability directory.
    const uint32_t main = t.add_ifd({t.short_value(274, 6), t.ascii(271, "Maker"), t.long_value(34665, 0)});
    t.set_ifd0(main);
    const uint32_t exif = t.add_ifd({t.ascii(36867, kDate), t.undefined(37500, note), t.long_value(40965, 0)});
    t.set_field(main, 2, exif);
    t.set_field(exif, 2, t.add_ifd({t.ascii(1, "R98")}));
    // IFD1's thumbnail points at the same picture bytes as the maker note. A damaged byte there
    // affects both paths.
    const uint32_t ifd1 = t.add_ifd({t.short_value(259, 6), t.long_value(513, picture),
                                     t.long_value(514, static_cast<uint32_t>(thumbnail.size()))});
    t.set_next(main, ifd1);

    bytes_t time(8, 0);
    // Three sound seeds: the TIFF structure inside a JPEG after a JFIF block, the same structure
    // as a bare TIFF, and a CIFF file with a nested heap.
    const std::vector<bytes_t> seeds = {
        jpeg_with_exif({}, t.bytes(), true),
        t.bytes(),
        crw_file(crw_heap({{0x080A, text_bytes(std::string("Canon\0EOS\0", 10))},
                           {0x4000 | 0x180E, time},
                           {0x300A, crw_heap({{0x0805, text_bytes("x")}, {0x2007, thumbnail}})}})),
    };

    // A fixed seed makes all 1500 rounds repeat identically between runs.
    std::mt19937 random(20240721);
    const std::string path = tmp.file("damaged.jpg");
    int read_ok = 0;
    for (int round = 0; round < 1500; ++round) {
        // Each round starts from a fresh copy of its seed, so damage never accumulates across
        // rounds.
        bytes_t bytes = seeds[round % seeds.size()];
        // Between 1 and 6 bytes change per round.
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = random() % bytes.size();
            static const unsigned char values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0x08};
            // Half the changes write boundary values such as 0x00, 0xFF and 0x7F/0x80. The other
            // half write a random byte.
            bytes[at] = random() % 2 ? values[random() % 6] : static_cast<unsigned char>(random());
        }
        // One round in five also truncates the file to a random length shorter than it was.
        if (random() % 5 == 0) bytes.resize(random() % bytes.size());
        ASSERT_TRUE(kr_test::write_bytes(path, bytes));

        CExifFile file;
        if (file.Read(path)) {
            ++read_ok;
            // A read that succeeds must still obey the 1000-entry limit in each of directories 0
            // to 3 and the chain cap.
            for (int d = 0; d <= 3; ++d) EXPECT_LE(file.Directory(d)->size(), 1000u);
            EXPECT_LE(file.further_count, CExifFile::kMaxChain);
        }
        bytes_t found;
        if (CExifFile::FindThumbnail(path, found)) {
            // A thumbnail can only be cut from the file, so it can never be longer than the
            // damaged file itself.
            EXPECT_LE(found.size(), bytes.size());
        }
        int orientation = 0;
        if (exif_orientation(path, orientation)) {
            // Any orientation the quick reader reports must lie in the valid range 1 to 8.
            EXPECT_GE(orientation, 1);
            EXPECT_LE(orientation, 8);
        }
    }
    // At least one damaged copy must still read. Otherwise the bounds checked above were never
    // reached.
    EXPECT_GT(read_ok, 0);
}

}  // namespace
