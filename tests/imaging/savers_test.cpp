// The savers: every output is read back with the picture libraries.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/CkrSaverBMP.h"
#include "imaging/CkrSaverJPEG.h"
#include "imaging/CkrSaverPNG.h"
#include "imaging/CkrSaverTIFF.h"
#include "tests/imaging/picture_files.h"
#include "tests/support/temp_folder.h"

namespace {

using image_ptr = std::unique_ptr<CkrImage>;

// Uses stat() returning 0 as the test for whether the path exists, so a refused save can be
// checked for leaving no file behind.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An image whose every byte is a pattern of its position.
image_ptr patterned(int format, int width, int height) {
    // Each byte is (y*31 + i*7 + 3) cut to 8 bits, where i counts bytes across the row. For
    // example, row 1, byte 2 gives 31+14+3 = 48. A 16-bit sample's two bytes therefore differ, and
    // so do neighbouring channels.
    image_ptr image(CreateImage(format, width, height));
    for (int y = 0; y < height; ++y) {
        const int bytes = width * image->GetChannels() * image->GetBytesPerSample();
        for (int i = 0; i < bytes; ++i) image->GetRows()[y][i] = (unsigned char)(y * 31 + i * 7 + 3);
    }
    return image;
}

// The fixture supplies tmp, whose file() gives a path inside a temporary folder.
class Savers : public kr_test::temp_folder_test {};

TEST_F(Savers, JpegWritesGrayAndColourAndRefusesOtherFormats) {
    CkrImageColor8 colour(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) colour.Row(y)[x] = CkrColorT<unsigned char>{0, 0, 255};  // red
    CkrSaverJPEG saver(90);
    ASSERT_TRUE(saver.Save(&colour, tmp.file("c.jpg")));
    kr_test::decoded d = kr_test::read_jpeg(tmp.file("c.jpg"));
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 8);
    ASSERT_EQ(d.channels, 3);
    // JPEG is lossy, so samples are compared within a tolerance. The decoder gives red first, so
    // red's 255 is at index 0 and blue's 0 at index 2.
    EXPECT_NEAR(d.pixels[0], 255, 4);  // RGB order in the file
    EXPECT_NEAR(d.pixels[2], 0, 4);

    CkrImageGray8 gray(5, 3);
    // Fills the whole stride of each of the 3 rows, any row padding included.
    std::memset(gray.GetBits(), 120, std::size_t(gray.GetStride()) * 3);
    saver.progressive = true;
    saver.optimize = true;
    saver.smoothing = 500;
    // The same saver, with progressive, optimized and smoothing options now set, must still write
    // a one-channel file for a gray image.
    ASSERT_TRUE(saver.Save(&gray, tmp.file("g.jpg")));
    d = kr_test::read_jpeg(tmp.file("g.jpg"));
    EXPECT_EQ(d.channels, 1);
    EXPECT_EQ(d.width, 5);
    // The decoded pixels are packed 5 per row, so index 7 is row 1, column 2.
    EXPECT_NEAR(d.pixels[7], 120, 2);

    // 16-bit and alpha formats must be refused without leaving a partly written file.
    for (int format : {PF_GRAY16, PF_COLOR16, PF_ALPHA8, PF_ALPHA16}) {
        image_ptr image(CreateImage(format, 4, 4));
        const std::string path = tmp.file("refused" + std::to_string(format) + ".jpg");
        EXPECT_FALSE(saver.Save(image.get(), path)) << format;
        EXPECT_FALSE(exists(path)) << format;
    }
}

TEST_F(Savers, JpegThroughCallerDestination) {
    struct sink {
        std::vector<unsigned char> out;
        unsigned char buffer[64];
    };
    sink s;
    // Points the encoder at the 64-byte buffer. client_data carries the sink passed as the last
    // argument of SaveToDestination.
    auto init = [](jpeg_compress_struct* c) {
        auto* target = static_cast<sink*>(c->client_data);
        c->dest->next_output_byte = target->buffer;
        c->dest->free_in_buffer = sizeof target->buffer;
    };
    // Called by libjpeg when the buffer is full; it flushes all 64 bytes, rewinds, and returns
    // true so encoding goes on.
    auto empty = [](jpeg_compress_struct* c) -> int {
        auto* target = static_cast<sink*>(c->client_data);
        target->out.insert(target->out.end(), target->buffer, target->buffer + sizeof target->buffer);
        c->dest->next_output_byte = target->buffer;
        c->dest->free_in_buffer = sizeof target->buffer;
        return 1;
    };
    // Only the used part of the last buffer is flushed: 64 minus free_in_buffer. With 10 bytes
    // free, 54 bytes are appended.
    auto term = [](jpeg_compress_struct* c) {
        auto* target = static_cast<sink*>(c->client_data);
        target->out.insert(target->out.end(), target->buffer,
                           target->buffer + (sizeof target->buffer - c->dest->free_in_buffer));
    };
    image_ptr image = patterned(PF_COLOR8, 20, 10);
    ASSERT_TRUE(CkrSaverJPEG(75).SaveToDestination(image.get(), init, empty, term, &s));
    kr_test::decoded d = kr_test::read_jpeg_bytes(s.out);
    EXPECT_EQ(d.width, 20);
    EXPECT_EQ(d.height, 10);
}

TEST_F(Savers, PngKeepsEveryFormatExactly) {
    struct png_case {
        int format;
        int colour_type;
        int depth;
    };
    const png_case cases[] = {
        {PF_GRAY8, PNG_COLOR_TYPE_GRAY, 8},       {PF_GRAY16, PNG_COLOR_TYPE_GRAY, 16},
        {PF_COLOR8, PNG_COLOR_TYPE_RGB, 8},       {PF_COLOR16, PNG_COLOR_TYPE_RGB, 16},
        {PF_ALPHA8, PNG_COLOR_TYPE_RGB_ALPHA, 8}, {PF_ALPHA16, PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    for (const auto& c : cases) {
        for (bool interlace : {false, true}) {
            image_ptr image = patterned(c.format, 7, 5);
            CkrSaverPNG saver;
            saver.interlace = interlace;
            // The path depends only on the format, so the interlaced run overwrites the plain file
            // of the same format.
            const std::string path = tmp.file("f" + std::to_string(c.format) + ".png");
            ASSERT_TRUE(saver.Save(image.get(), path)) << c.format;
            kr_test::decoded d = kr_test::read_png(path);
            EXPECT_EQ(d.colour_type, c.colour_type);
            EXPECT_EQ(d.depth, c.depth);
            ASSERT_EQ(d.width, 7);
            ASSERT_EQ(d.height, 5);
            const int channels = image->GetChannels();
            const int bytes = image->GetBytesPerSample();
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 7; ++x) {
                    for (int ch = 0; ch < channels; ++ch) {
                        // The file holds red, green, blue(, alpha); the image blue, green, red(, alpha).
                        const int image_channel = (channels >= 3 && ch < 3) ? 2 - ch : ch;
                        const unsigned char* in = image->GetRows()[y] + (x * channels + image_channel) * bytes;
                        const unsigned char* out = d.pixels.data() + ((y * 7 + x) * channels + ch) * bytes;
                        // Image samples are read low byte first and PNG samples high byte first.
                        // Image bytes 0x34,0x12 and file bytes 0x12,0x34 both give 0x1234.
                        const unsigned expected = bytes == 1 ? in[0] : unsigned(in[0] | (in[1] << 8));
                        const unsigned got = bytes == 1 ? out[0] : unsigned((out[0] << 8) | out[1]);
                        ASSERT_EQ(got, expected) << "format " << c.format << " at " << x << "," << y << " ch " << ch;
                    }
                }
            }
        }
    }
}

TEST_F(Savers, PngLevelIsClampedAndStoredBack) {
    image_ptr image = patterned(PF_COLOR8, 4, 4);
    CkrSaverPNG saver;
    // An out-of-range level still saves; the saver clamps it to 0..9 and stores the clamped value
    // back in the field.
    saver.level = 12;
    EXPECT_TRUE(saver.Save(image.get(), tmp.file("l.png")));
    EXPECT_EQ(saver.level, 9);
    saver.level = -4;
    EXPECT_TRUE(saver.Save(image.get(), tmp.file("l.png")));
    EXPECT_EQ(saver.level, 0);
}

TEST_F(Savers, BmpLayoutMatchesTheFormat) {
    image_ptr colour = patterned(PF_COLOR8, 3, 2);
    ASSERT_TRUE(CkrSaverBMP().Save(colour.get(), tmp.file("c.bmp")));
    const std::string c = kr_test::read_file(tmp.file("c.bmp"));
    // 3 pixels × 3 bytes = 9, padded to 12 per row. The 54-byte header plus 2 rows × 12 gives 78.
    ASSERT_EQ(c.size(), 78u);
    EXPECT_EQ(c.substr(0, 2), "BM");
    // Byte 2 is the low byte of the file size, byte 10 the pixel data offset, and byte 28 the bits
    // per pixel.
    EXPECT_EQ(std::uint8_t(c[2]), 78);
    EXPECT_EQ(std::uint8_t(c[10]), 54);
    EXPECT_EQ(std::uint8_t(c[28]), 24);
    // Bottom row first.
    EXPECT_EQ(0, std::memcmp(c.data() + 54, colour->GetRows()[1], 9));
    EXPECT_EQ(0, std::memcmp(c.data() + 66, colour->GetRows()[0], 9));

    image_ptr gray = patterned(PF_GRAY8, 3, 2);
    ASSERT_TRUE(CkrSaverBMP().Save(gray.get(), tmp.file("g.bmp")));
    const std::string g = kr_test::read_file(tmp.file("g.bmp"));
    // An 8-bit file carries a 256-entry, 4-byte palette after the header: 54 + 1024 = 1078. Then
    // come 2 rows of 3 bytes, each padded to 4.
    ASSERT_EQ(g.size(), 1078u + 8u);
    EXPECT_EQ(std::uint8_t(g[10]) | (std::uint8_t(g[11]) << 8), 1078);
    // Palette entry 200 holds 200 in both its first and third bytes, so it is a gray ramp.
    EXPECT_EQ(std::uint8_t(g[54 + 4 * 200]), 200);  // gray palette
    EXPECT_EQ(std::uint8_t(g[54 + 4 * 200 + 2]), 200);

    // Read back by the loader: the same pixels.
    for (const char* name : {"c.bmp", "g.bmp"}) {
        image_ptr back(CkrImageLoader(0).Load(tmp.file(name), false, 0));
        ASSERT_TRUE(back) << name;
        // The loader's format may differ from the saved image's. ConvertImage takes a pointer to a
        // pointer and may replace the image, so ownership is released first and taken back after.
        image_ptr& original = std::string(name) == "c.bmp" ? colour : gray;
        if (back->GetPixelFormat() != original->GetPixelFormat()) {
            CkrImage* converted = back.release();
            ASSERT_TRUE(ConvertImage(&converted, original->GetPixelFormat()));
            back.reset(converted);
        }
        for (int y = 0; y < 2; ++y)
            EXPECT_EQ(0, std::memcmp(back->GetRows()[y], original->GetRows()[y], 3 * original->GetChannels()));
    }

    image_ptr alpha = patterned(PF_ALPHA8, 2, 2);
    ASSERT_TRUE(CkrSaverBMP().Save(alpha.get(), tmp.file("a.bmp")));
    image_ptr back(CkrImageLoader(0).Load(tmp.file("a.bmp"), false, 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetPixelFormat(), PF_ALPHA8);
    // 16 bytes is 2 × 2 pixels × 4 channels. Alpha survives the round trip exactly.
    EXPECT_EQ(0, std::memcmp(back->GetBits(), alpha->GetBits(), 16));

    image_ptr wide = patterned(PF_COLOR16, 2, 2);
    // 16-bit colour has no BMP layout here; the save fails and leaves no file.
    EXPECT_FALSE(CkrSaverBMP().Save(wide.get(), tmp.file("w.bmp")));
    EXPECT_FALSE(exists(tmp.file("w.bmp")));
}

TEST_F(Savers, TiffFieldsAndSamplesForEveryCompression) {
    struct tiff_case {
        int format;
        int samples;
        int bits;
        int photometric;
    };
    const tiff_case cases[] = {
        {PF_GRAY8, 1, 8, PHOTOMETRIC_MINISBLACK}, {PF_GRAY16, 1, 16, PHOTOMETRIC_MINISBLACK},
        {PF_COLOR8, 3, 8, PHOTOMETRIC_RGB},       {PF_COLOR16, 3, 16, PHOTOMETRIC_RGB},
        {PF_ALPHA8, 4, 8, PHOTOMETRIC_RGB},       {PF_ALPHA16, 4, 16, PHOTOMETRIC_RGB},
    };
    // Maps the saver's compression choice to the libtiff tag value it must produce.
    const std::pair<int, int> compressions[] = {{0, COMPRESSION_NONE}, {1, COMPRESSION_LZW}, {2, COMPRESSION_PACKBITS}};
    for (const auto& c : cases) {
        for (const auto& [choice, scheme] : compressions) {
            image_ptr image = patterned(c.format, 5, 3);
            CkrSaverTIFF saver;
            saver.compression = choice;
            const std::string path = tmp.file("t.tif");
            ASSERT_TRUE(saver.Save(image.get(), path)) << c.format;
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            std::uint16_t samples = 0, bits = 0, photometric = 0, compression = 0;
            TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            EXPECT_EQ(samples, c.samples);
            EXPECT_EQ(bits, c.bits);
            EXPECT_EQ(photometric, c.photometric);
            EXPECT_EQ(compression, scheme);
            if (c.samples == 4) {
                std::uint16_t count = 0;
                std::uint16_t* extra = nullptr;
                // Four samples must be declared as colour plus one extra sample, unassociated
                // alpha.
                ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &extra), 1);
                ASSERT_EQ(count, 1);
                EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
            }
            // Samples: red first in the file.
            const int bytes = c.bits / 8;
            std::vector<unsigned char> line(std::size_t(TIFFScanlineSize(tif)));
            // Row 0 is read before row 1 because libtiff reads compressed strips only in order.
            ASSERT_EQ(TIFFReadScanline(tif, line.data(), 0, 0), 1);
            ASSERT_EQ(TIFFReadScanline(tif, line.data(), 1, 0), 1);
            for (int x = 0; x < 5; ++x) {
                for (int ch = 0; ch < c.samples; ++ch) {
                    const int image_channel = (c.samples >= 3 && ch < 3) ? 2 - ch : ch;
                    // File samples are red first, matched against the image's swapped channel.
                    // Each sample's bytes must be identical.
                    EXPECT_EQ(0, std::memcmp(line.data() + (x * c.samples + ch) * bytes,
                                             image->GetRows()[1] + (x * c.samples + image_channel) * bytes, bytes));
                }
            }
            TIFFClose(tif);
            // And back through our loader.
            image_ptr back(CkrImageLoader(0).Load(path, false, 0));
            ASSERT_TRUE(back);
            // The loader must return the saved format and identical rows for every compression.
            EXPECT_EQ(back->GetPixelFormat(), c.format);
            for (int y = 0; y < 3; ++y)
                EXPECT_EQ(0, std::memcmp(back->GetRows()[y], image->GetRows()[y], 5 * c.samples * bytes));
        }
    }
}

TEST_F(Savers, FullDiskIsReportedAsFailure) {
    // Every write to /dev/full fails with "no space left".
    image_ptr colour = patterned(PF_COLOR8, 64, 64);
    // Every write to /dev/full fails with "no space left", and each saver must report that as
    // false.
    EXPECT_FALSE(CkrSaverBMP().Save(colour.get(), "/dev/full"));
    EXPECT_FALSE(CkrSaverJPEG(85).Save(colour.get(), "/dev/full"));
    EXPECT_FALSE(CkrSaverPNG().Save(colour.get(), "/dev/full"));
    EXPECT_FALSE(CkrSaverTIFF().Save(colour.get(), "/dev/full"));
    // A folder that does not exist makes opening the file fail, which must also give false.
    EXPECT_FALSE(CkrSaverPNG().Save(colour.get(), tmp.file("missing/folder/x.png")));
}

TEST_F(Savers, ImageSaveUsesItsOwnFileFormat) {
    image_ptr image = patterned(PF_COLOR8, 8, 8);
    const std::pair<int, const char*> formats[] = {
        {IFF_BMP, "x.bmp"}, {IFF_JPEG, "x.jpg"}, {IFF_PNG, "x.png"}, {IFF_TIFF, "x.tif"}};
    for (const auto& [format, name] : formats) {
        // Save() picks its saver from file_format. ReadHeader on the written file must then report
        // that same format.
        image->file_format = format;
        ASSERT_TRUE(image->Save(tmp.file(name))) << name;
        EXPECT_EQ(CkrImageLoader(0).ReadHeader(tmp.file(name)).file_format, format) << name;
    }
    image->file_format = IFF_GIF;
    // GIF has no saver: the save fails and creates no file.
    EXPECT_FALSE(image->Save(tmp.file("x.gif")));
    EXPECT_FALSE(exists(tmp.file("x.gif")));
}

}  // namespace
