// The loader front end, memory pictures, resources, and damaged or hostile
// files of every format.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/CkrSaverPNG.h"
#include "imaging/image_resources.h"
#include "tests/imaging/picture_files.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::bytes;
using image_ptr = std::unique_ptr<CkrImage>;

// True only when width, height, file format and pixel format are all 0, which these tests take as
// the header the loader gives for a file it could not read.
bool is_zero(const CkrImageHeader& h) {
    return h.width == 0 && h.height == 0 && h.file_format == 0 && h.pixel_format == 0;
}

// The fixture's temporary folder holds every file these tests write. small_png writes a 3 x 2 PNG
// whose 18 bytes (6 pixels of 3 channels) are all 77 and returns its path.
class FrontEnd : public kr_test::temp_folder_test {
protected:
    std::string small_png() {
        kr_test::png_spec s;
        s.width = 3;
        s.height = 2;
        s.data.assign(18, 77);
        const std::string path = tmp.file("small.png");
        kr_test::write_png(path, s);
        return path;
    }
};

// The name says JPEG but the bytes are PNG. Both Load and ReadHeader must report IFF_PNG, so the
// format has to come from the content, not the extension.
TEST_F(FrontEnd, ProbesBySignatureNotByName) {
    const std::string png = kr_test::read_file(small_png());
    kr_test::write_file(tmp.file("really_a_png.jpg"), png);
    image_ptr image(CkrImageLoader(0).Load(tmp.file("really_a_png.jpg"), false, 0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->file_format, IFF_PNG);
    const CkrImageHeader h = CkrImageLoader(0).ReadHeader(tmp.file("really_a_png.jpg"));
    EXPECT_EQ(h.file_format, IFF_PNG);
    EXPECT_EQ(h.width, 3);
    EXPECT_EQ(h.height, 2);
    EXPECT_EQ(h.pixel_format, PF_COLOR8);
}

TEST_F(FrontEnd, UnreadableFilesGiveZeroHeadersAndNull) {
    // A JPEG signature followed by a PNG: the JPEG loader answers, fails, and
    // no other loader is asked.
    kr_test::write_file(tmp.file("jpeg_then_png"), "\xFF\xD8\xFF" + kr_test::read_file(small_png()));
    kr_test::write_file(tmp.file("text.txt"), "just some text, not a picture");
    kr_test::write_file(tmp.file("empty"), "");
    ::mkdir(tmp.file("folder.jpg").c_str(), 0700);
    ::mkfifo(tmp.file("fifo.jpg").c_str(), 0600);  // must not block
    // Covers one loader failing, content no loader knows, zero bytes, an absent path, a directory
    // and a FIFO. Each must give an all-zero header and a null picture.
    for (const char* name : {"jpeg_then_png", "text.txt", "empty", "missing.png", "folder.jpg", "fifo.jpg"}) {
        EXPECT_TRUE(is_zero(CkrImageLoader(0).ReadHeader(tmp.file(name)))) << name;
        EXPECT_FALSE(image_ptr(CkrImageLoader(0).Load(tmp.file(name), false, 0))) << name;
    }
}

TEST_F(FrontEnd, MemoryPicturesNeedNoTemporaryFiles) {
    // Every temporary file would land in TMPDIR: point it at an empty folder.
    const std::string scratch = tmp.file("scratch");
    ::mkdir(scratch.c_str(), 0700);
    // setenv changes the whole process, so the old value, or its absence, is kept for the restore
    // at the end of the test.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", scratch.c_str(), 1);

    // A null buffer, and a real buffer given with length 0, must both give null rather than read
    // anything.
    EXPECT_FALSE(image_ptr(LoadImageFromMemory(nullptr, 0, 0)));
    const std::string png = kr_test::read_file(small_png());
    EXPECT_FALSE(image_ptr(LoadImageFromMemory(png.data(), 0, 0)));
    image_ptr image(LoadImageFromMemory(png.data(), png.size(), 0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->file_format, IFF_PNG);

    // JPEG and PNG bytes decode again; other formats give nothing.
    std::vector<unsigned char> data;
    ASSERT_TRUE(SaveImageToMemory(image.get(), data, IFF_JPEG));
    EXPECT_EQ(kr_test::read_jpeg_bytes(data).width, 3);
    ASSERT_TRUE(SaveImageToMemory(image.get(), data, IFF_PNG));
    image_ptr again(LoadImageFromMemory(data.data(), data.size(), 0));
    ASSERT_TRUE(again);
    // The first row of a 3-pixel PF_COLOR8 picture is 9 bytes (3 pixels x 3 bytes), so this
    // compares the whole row after the PNG round trip.
    EXPECT_EQ(0, std::memcmp(again->GetRows()[0], image->GetRows()[0], 9));
    for (int format : {int(IFF_BMP), int(IFF_TIFF), int(IFF_GIF), 0}) {
        EXPECT_FALSE(SaveImageToMemory(image.get(), data, format)) << format;
        // The vector still holds the PNG bytes from the save above, so each failed save must also
        // empty it, not leave stale bytes behind.
        EXPECT_TRUE(data.empty());
    }
    // A JPEG of a 16-bit image fails: no bytes come back.
    image_ptr wide(CreateImage(PF_COLOR16, 4, 4));
    EXPECT_FALSE(SaveImageToMemory(wide.get(), data, IFF_JPEG));
    EXPECT_TRUE(data.empty());
    // Placed before TMPDIR is restored, so any temporary file a resource lookup made would be
    // counted below.
    EXPECT_FALSE(image_ptr(CkrImageLoader(0).LoadFromResource(999, "PNG")));

    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // Counts every entry of scratch except . and .., so any temporary file left by the memory
    // calls above fails the test.
    DIR* dir = ::opendir(scratch.c_str());
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (dirent* e = ::readdir(dir)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
    }
    ::closedir(dir);
    EXPECT_EQ(entries, 0);
}

TEST_F(FrontEnd, MemoryJpegHonoursMaximumSide) {
    kr_test::write_jpeg(tmp.file("m.jpg"), 256, 128, 3, bytes(256 * 128 * 3, 90));
    const std::string jpeg = kr_test::read_file(tmp.file("m.jpg"));
    // A maximum side of 64 on a 256 x 128 JPEG gives 64 x 32: the longer side is capped and the
    // 2:1 ratio is kept.
    image_ptr image(LoadImageFromMemory(jpeg.data(), jpeg.size(), 64));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 32);
}

TEST_F(FrontEnd, SaveImageByFormatWritesOnlyJpegAndPng) {
    image_ptr image(CreateImage(PF_COLOR8, 4, 4));
    EXPECT_TRUE(SaveImageByFormat(image.get(), tmp.file("a.jpg"), IFF_JPEG));
    EXPECT_EQ(CkrImageLoader(0).ReadHeader(tmp.file("a.jpg")).file_format, IFF_JPEG);
    EXPECT_TRUE(SaveImageByFormat(image.get(), tmp.file("a.png"), IFF_PNG));
    EXPECT_EQ(CkrImageLoader(0).ReadHeader(tmp.file("a.png")).file_format, IFF_PNG);
    EXPECT_FALSE(SaveImageByFormat(image.get(), tmp.file("a.bmp"), IFF_BMP));
    struct stat st;
    // stat must fail, so the refused BMP save must not even leave an empty file behind.
    EXPECT_NE(::stat(tmp.file("a.bmp").c_str(), &st), 0);
}

TEST_F(FrontEnd, FrameTemplateResourceIsCompiledIn) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // Resource 101 is found under type png but not under JPG, and its data is longer than 8 bytes.
    ASSERT_TRUE(find_resource(101, "png", &data, &size));
    EXPECT_GT(size, 8u);
    EXPECT_FALSE(find_resource(101, "JPG", &data, &size));
    CkrImageLoader loader(0);
    // With keep_alpha the frame loads as PF_ALPHA8. Byte 3 of the first row is the alpha of the
    // top-left pixel, which must be 0.
    loader.keep_alpha = true;
    image_ptr frame(loader.LoadFromResource(101, "PNG"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 128);
    EXPECT_EQ(frame->height, 128);
    EXPECT_EQ(frame->GetPixelFormat(), PF_ALPHA8);
    EXPECT_EQ(frame->GetRows()[0][3], 0);  // transparent corner
}

// Pictures whose headers promise sizes no machine should allocate.
TEST_F(FrontEnd, HostileSizesGiveNullWithoutAllocating) {
    // PNG with a 60000 x 60000 RGBA header (14 GB of pixels) and no data.
    kr_test::png_spec s;
    // Starts from a valid 1 x 1 RGBA PNG so that only the patched IHDR size is wrong.
    s.width = 1;
    s.height = 1;
    s.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    s.data = {1, 2, 3, 4};
    kr_test::write_png(tmp.file("p.png"), s);
    std::string png = kr_test::read_file(tmp.file("p.png"));
    // IHDR width and height at 16 and 20; the CRC then no longer matches,
    // which libpng reports as an error: fix it up so the size is what is tested.
    auto set_be32 = [](std::string& b, std::size_t at, std::uint32_t v) {
        // Stores v big-endian: i = 0 takes bits 24 to 31, so 60000 (0x0000EA60) becomes 00 00 EA
        // 60.
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    set_be32(png, 16, 60000);
    set_be32(png, 20, 60000);
    // The chunk CRC covers the type and data: 4 + 13 = 17 bytes from offset 12, after the 8-byte
    // signature and the 4-byte length. The CRC itself sits right after them, at 12 + 17 = 29.
    set_be32(png, 29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    kr_test::write_file(tmp.file("huge.png"), png);

    // JPEG whose frame header claims 60000 x 60000.
    kr_test::write_jpeg(tmp.file("j.jpg"), 8, 8, 3, bytes(192, 50));
    std::string jpeg = kr_test::read_file(tmp.file("j.jpg"));
    // After the SOF0 marker come a 2-byte length and a 1-byte precision. Height is then at
    // sof+5..6 and width at sof+7..8, both big-endian, so EA 60 is 60000.
    const std::size_t sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = char(0xEA);
    jpeg[sof + 6] = char(0x60);
    jpeg[sof + 7] = char(0xEA);
    jpeg[sof + 8] = char(0x60);
    kr_test::write_file(tmp.file("huge.jpg"), jpeg);

    // GIF with a 65535 x 65535 screen.
    kr_test::gif_spec g;
    g.screen_width = g.width = 2;
    g.screen_height = g.height = 2;
    g.colours = {0, 0, 0, 255, 255, 255};
    g.indices = {0, 1, 1, 0};
    kr_test::write_gif(tmp.file("g.gif"), g);
    std::string gif = kr_test::read_file(tmp.file("g.gif"));
    // Bytes 6 to 9 follow the 6-byte GIF header and hold the logical screen width and height as
    // little-endian 16-bit values. FF FF gives 65535 for each.
    gif[6] = gif[7] = gif[8] = gif[9] = char(0xFF);
    kr_test::write_file(tmp.file("huge.gif"), gif);

    // TIFF whose width and length fields say 60000.
    kr_test::tiff_spec t;
    t.width = 2;
    t.height = 2;
    t.data.assign(12, 9);
    kr_test::write_tiff(tmp.file("t.tif"), t);
    std::string tiff = kr_test::read_file(tmp.file("t.tif"));
    // Patch the values of tags 256 and 257 in the first directory (little-endian file).
    const std::uint32_t ifd = std::uint8_t(tiff[4]) | (std::uint8_t(tiff[5]) << 8) | (std::uint8_t(tiff[6]) << 16);
    const int count = std::uint8_t(tiff[ifd]) | (std::uint8_t(tiff[ifd + 1]) << 8);
    for (int i = 0; i < count; ++i) {
        // Each 12-byte entry after the 2-byte count holds the tag, type, value count and value.
        // Bytes 8 and 9 are the low half of an inline value, so 60 EA is 60000.
        const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
        const int tag = std::uint8_t(tiff[entry]) | (std::uint8_t(tiff[entry + 1]) << 8);
        if (tag == 256 || tag == 257) {
            tiff[entry + 8] = char(0x60);
            tiff[entry + 9] = char(0xEA);
        }
    }
    kr_test::write_file(tmp.file("huge.tif"), tiff);

    // Each hostile file is loaded at full size and again with the true flag and a 512 side limit.
    // Both loads must give null, and ReadHeader must give width 0.
    for (const char* name : {"huge.png", "huge.jpg", "huge.gif", "huge.tif"}) {
        EXPECT_FALSE(image_ptr(CkrImageLoader(0).Load(tmp.file(name), false, 0))) << name;
        EXPECT_FALSE(image_ptr(CkrImageLoader(0).Load(tmp.file(name), true, 512))) << name;
        EXPECT_EQ(CkrImageLoader(0).ReadHeader(tmp.file(name)).width, 0) << name;
    }
}

// Every format, cut short at many lengths and with bytes flipped: loading
// gives null or a picture, never a crash.
TEST_F(FrontEnd, TruncatedAndCorruptFilesNeverCrash) {
    // One sample of each format: two JPEGs (the second written with quality 80 and the extra
    // flag), a PNG, an LZW TIFF (compression 5), a GIF and a BMP.
    std::vector<std::string> files;
    kr_test::write_jpeg(tmp.file("a.jpg"), 40, 24, 3, bytes(40 * 24 * 3, 100));
    kr_test::write_jpeg(tmp.file("b.jpg"), 40, 24, 3, bytes(40 * 24 * 3, 100), 80, true);
    kr_test::png_spec p;
    p.width = 20;
    p.height = 10;
    p.data.assign(600, 33);
    kr_test::write_png(tmp.file("a.png"), p);
    kr_test::tiff_spec t;
    t.width = 10;
    t.height = 6;
    t.compression = 5;
    t.data.assign(180, 44);
    kr_test::write_tiff(tmp.file("a.tif"), t);
    kr_test::gif_spec g;
    g.screen_width = g.width = 10;
    g.screen_height = g.height = 6;
    g.colours = {0, 0, 0, 255, 255, 255};
    g.indices.assign(60, 1);
    kr_test::write_gif(tmp.file("a.gif"), g);
    kr_test::write_file(tmp.file("a.bmp"), kr_test::bmp_file(5, 3, 8, {1, 2, 3}, {{0, 0, 0, 0, 0}, {0}, {0}}));
    for (const char* name : {"a.jpg", "b.jpg", "a.png", "a.tif", "a.gif", "a.bmp"}) {
        files.push_back(kr_test::read_file(tmp.file(name)));
    }

    // A fixed seed makes the damaged files the same on every run, so a failure can be reproduced.
    std::mt19937 random(12345);
    for (const std::string& original : files) {
        // Every length from the first byte up to the whole file, in steps.
        for (std::size_t length = 1; length < original.size(); length += 1 + original.size() / 97) {
            image_ptr image(LoadImageFromMemory(original.data(), length, 0));
            if (image) {
                EXPECT_GT(image->width, 0);
            }
            kr_test::write_file(tmp.file("cut"), original.substr(0, length));
            const CkrImageHeader h = CkrImageLoader(0).ReadHeader(tmp.file("cut"));
            EXPECT_GE(h.width, 0);
        }
        for (int round = 0; round < 150; ++round) {
            std::string damaged = original;
            // Between 1 and 8 random positions each get a random byte, all drawn from the same
            // seeded generator.
            const int flips = 1 + int(random() % 8);
            for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = char(random() & 0xFF);
            // Odd rounds pass a maximum side of 8, so the scaled decoding path is damaged-tested
            // as well as the full-size one.
            image_ptr image(LoadImageFromMemory(damaged.data(), damaged.size(), round % 2 ? 8 : 0));
            if (image) {
                EXPECT_GT(image->width, 0);
                EXPECT_NE(image->GetRows(), nullptr);
            }
        }
    }
}

}  // namespace
