// The image model: strides, bottom-up layout, limits, copies and the pixel
// format conversions.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "imaging/CkrImageT.h"

namespace {

struct stride_case {
    int format;
    int width;
    int height;
    int stride;
};

TEST(ImageModel, StridesChannelsAndFormatsByClass) {
    // Rows are padded to a multiple of 4 bytes. Gray8 at width 5 needs 5 bytes and gets 8. Color16
    // at width 3 needs 3 * 6 = 18 and gets 20. Color8 at width 1 needs 3 and gets 4. Alpha16 at
    // width 3 needs 3 * 8 = 24, which needs no padding.
    const stride_case cases[] = {
        {PF_COLOR8, 1, 1, 4}, {PF_GRAY8, 5, 2, 8},    {PF_COLOR16, 3, 1, 20}, {PF_ALPHA8, 3, 1, 12},
        {PF_GRAY16, 3, 1, 8}, {PF_ALPHA16, 3, 1, 24}, {PF_COLOR8, 4, 1, 12},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CkrImage> image(CreateImage(c.format, c.width, c.height));
        ASSERT_TRUE(image) << c.format;
        EXPECT_EQ(image->GetStride(), c.stride) << "format " << c.format << " width " << c.width;
        EXPECT_EQ(image->GetPixelFormat(), c.format);
        EXPECT_EQ(image->pixel_format, c.format);
        EXPECT_EQ(image->GetChannels(), pixel_format_channels(c.format));
        EXPECT_EQ(image->GetBytesPerSample(), pixel_format_bytes_per_sample(c.format));
        // A freshly created image has file format 0 and no bitmap.
        EXPECT_EQ(image->file_format, 0);
        EXPECT_EQ(image->GetBitmap(), nullptr);
    }
}

TEST(ImageModel, RowsAreStoredBottomUpAndStartZeroed) {
    // With the third constructor argument true, every byte of the pixel buffer is expected to be
    // zero.
    CkrImageColor8 image(3, 2, true);
    ASSERT_FALSE(image.IsEmpty());
    // Row 0, the top row, starts one stride after the buffer start and row 1 at the start itself,
    // so rows run bottom-up in memory.
    EXPECT_EQ(image.GetRows()[0], image.GetBits() + image.GetStride());
    EXPECT_EQ(image.GetRows()[1], image.GetBits());
    // The check spans stride * height bytes, padding included.
    for (int i = 0; i < image.GetStride() * image.height; ++i) ASSERT_EQ(image.GetBits()[i], 0) << i;
}

TEST(ImageModel, SizesOutsideTheLimitsGiveEmptyImagesAndNoFactoryImage) {
    // Zero, negative and over-limit sides give an image of width and height 0 with null bits and
    // rows, and CreateImage returns null for the same sizes.
    const int sizes[][2] = {{0, 5}, {5, 0}, {-3, 4}, {kMaxImageSide + 1, 1}, {1, kMaxImageSide + 1}};
    for (const auto& s : sizes) {
        CkrImageGray8 image(s[0], s[1]);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.GetBits(), nullptr);
        EXPECT_EQ(image.GetRows(), nullptr);
        EXPECT_EQ(CreateImage(PF_GRAY8, s[0], s[1]), nullptr);
    }
    // Within the side limit but beyond 1 GiB of pixels: refused before allocating.
    EXPECT_EQ(CreateImage(PF_ALPHA16, 60000, 60000), nullptr);
    CkrImageAlpha16 huge(60000, 60000);
    EXPECT_TRUE(huge.IsEmpty());
    EXPECT_EQ(huge.width, 0);
    // Format codes 0 and 7 give no image.
    EXPECT_EQ(CreateImage(0, 4, 4), nullptr);
    EXPECT_EQ(CreateImage(7, 4, 4), nullptr);
}

TEST(ImageModel, CloneCopiesEveryByteAndHasNoFileFormat) {
    CkrImageColor16 image(5, 3);
    image.file_format = IFF_PNG;
    // Bytes of i * 7, wrapped to 8 bits, make any shifted or skipped byte visible to the memcmp
    // below.
    for (int i = 0; i < image.GetStride() * image.height; ++i) image.GetBits()[i] = (unsigned char)(i * 7);
    std::unique_ptr<CkrImage> clone(image.Clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->GetPixelFormat(), PF_COLOR16);
    EXPECT_EQ(clone->file_format, 0);
    EXPECT_EQ(clone->width, 5);
    EXPECT_EQ(clone->height, 3);
    // The clone has its own buffer, with the same bytes, the same size and format, and file format
    // 0.
    EXPECT_NE(clone->GetBits(), image.GetBits());
    EXPECT_EQ(0, std::memcmp(clone->GetBits(), image.GetBits(), std::size_t(image.GetStride()) * 3));
}

// One pixel through a conversion: samples given and read in memory order.
template <typename To, typename From>
typename To::pixel_type convert_one(typename From::pixel_type pixel) {
    // Builds a 1 x 1 From image, sets its only pixel, and constructs To from it with the
    // converting constructor. Pixel braces list samples in memory order: C8{50, 100, 200} is blue
    // 50, green 100, red 200.
    From source(1, 1);
    source.Row(0)[0] = pixel;
    To target(source);
    EXPECT_EQ(target.file_format, 0);
    EXPECT_EQ(target.GetPixelFormat(), To::kPixelFormat);
    return target.Row(0)[0];
}

using C8 = CkrColorT<unsigned char>;
using C16 = CkrColorT<unsigned short>;
using A8 = CkrAlphaT<unsigned char>;
using A16 = CkrAlphaT<unsigned short>;
using G8 = CkrGrayT<unsigned char>;
using G16 = CkrGrayT<unsigned short>;

TEST(PixelConversion, SampleRules) {
    // Gray of colour, 8 and 16 bits; white stays white, black black.
    EXPECT_EQ((convert_one<CkrImageGray16, CkrImageColor8>(C8{255, 255, 255}).y), 65535);
    EXPECT_EQ((convert_one<CkrImageGray8, CkrImageColor8>(C8{255, 255, 255}).y), 255);
    EXPECT_EQ((convert_one<CkrImageGray8, CkrImageColor8>(C8{0, 0, 0}).y), 0);
    EXPECT_EQ((convert_one<CkrImageGray16, CkrImageColor8>(C8{0, 0, 0}).y), 0);
    EXPECT_EQ((convert_one<CkrImageGray8, CkrImageColor16>(C16{65535, 65535, 65535}).y), 255);
    // Worked example for the next check: (1959600 + 1923500 + 186800 + 16384) >> 15 = 4086284 >>
    // 15 = 124.
    EXPECT_EQ((convert_one<CkrImageGray16, CkrImageAlpha16>(A16{65535, 65535, 65535, 0}).y), 65535);
    // Y8 = (9798 R + 19235 G + 3736 B + 16384) >> 15 for (R, G, B) = (200, 100, 50).
    EXPECT_EQ((convert_one<CkrImageGray8, CkrImageColor8>(C8{50, 100, 200}).y),
              (9798 * 200 + 19235 * 100 + 3736 * 50 + 16384) >> 15);
    // Widening and narrowing.
    EXPECT_EQ((convert_one<CkrImageGray8, CkrImageGray16>(G16{0x1234}).y), 0x12);
    // Widening repeats the byte (s * 257, so 0x12 becomes 0x1212), and narrowing keeps the high
    // byte (0x1234 becomes 0x12).
    EXPECT_EQ((convert_one<CkrImageGray16, CkrImageGray8>(G8{0x12}).y), 0x1212);
    // C8{1, 2, 255} is blue 1, green 2, red 255, which widen to 257, 514 and 65535.
    const C16 wide = convert_one<CkrImageColor16, CkrImageColor8>(C8{1, 2, 255});
    EXPECT_EQ(wide.b, 257);
    EXPECT_EQ(wide.g, 514);
    EXPECT_EQ(wide.r, 65535);
    // Opaque alpha from a source without alpha.
    const A8 a8 = convert_one<CkrImageAlpha8, CkrImageGray8>(G8{77});
    EXPECT_EQ(a8.a, 255);
    EXPECT_EQ(a8.r, 77);
    EXPECT_EQ(a8.g, 77);
    EXPECT_EQ(a8.b, 77);
    EXPECT_EQ((convert_one<CkrImageAlpha16, CkrImageGray8>(G8{77}).a), 65535);
    // Alpha is dropped without composing: transparent red stays red.
    const C8 red = convert_one<CkrImageColor8, CkrImageAlpha8>(A8{0, 0, 255, 0});
    EXPECT_EQ(red.r, 255);
    EXPECT_EQ(red.g, 0);
    EXPECT_EQ(red.b, 0);
    // Each 16-bit sample keeps its high byte, so 0x8000 alpha becomes 0x80.
    const A8 narrowed = convert_one<CkrImageAlpha8, CkrImageAlpha16>(A16{0x0100, 0x0200, 0x0300, 0x8000});
    EXPECT_EQ(narrowed.b, 1);
    EXPECT_EQ(narrowed.g, 2);
    EXPECT_EQ(narrowed.r, 3);
    EXPECT_EQ(narrowed.a, 0x80);
}

TEST(PixelConversion, EveryPairKeepsTheSizeAndEqualFormatsCopy) {
    std::unique_ptr<CkrImage> base(CreateImage(PF_ALPHA16, 7, 5));
    ASSERT_TRUE(base);
    // Bytes of i * 13 fill the 7 x 5 base, so each of the six formats, made from it, starts from
    // varied pixels.
    for (int i = 0; i < base->GetStride() * base->height; ++i) base->GetBits()[i] = (unsigned char)(i * 13);
    for (int from = PF_GRAY8; from <= PF_ALPHA16; ++from) {
        std::unique_ptr<CkrImage> source(CreateConvertedImage(*base, from));
        ASSERT_TRUE(source);
        for (int to = PF_GRAY8; to <= PF_ALPHA16; ++to) {
            std::unique_ptr<CkrImage> target(CreateConvertedImage(*source, to));
            ASSERT_TRUE(target) << from << " -> " << to;
            EXPECT_EQ(target->width, 7);
            EXPECT_EQ(target->height, 5);
            EXPECT_EQ(target->GetPixelFormat(), to);
            // Converting to the same format must copy the buffer byte for byte, padding included.
            if (from == to) {
                EXPECT_EQ(0, std::memcmp(target->GetBits(), source->GetBits(),
                                         std::size_t(source->GetStride()) * source->height));
            }
        }
    }
    // 8 -> 16 -> 8 bits gives the same samples back.
    std::unique_ptr<CkrImage> colour(CreateConvertedImage(*base, PF_COLOR8));
    std::unique_ptr<CkrImage> wide(CreateConvertedImage(*colour, PF_COLOR16));
    std::unique_ptr<CkrImage> back(CreateConvertedImage(*wide, PF_COLOR8));
    // 21 bytes is 7 pixels * 3 bytes. Only pixel bytes are compared, not the row padding up to the
    // 24-byte stride. The round trip is exact because s * 257 narrowed back by its high byte gives
    // s.
    for (int y = 0; y < 5; ++y) EXPECT_EQ(0, std::memcmp(back->GetRows()[y], colour->GetRows()[y], 21));
}

TEST(PixelConversion, ConvertImageReplacesOnlyWhenNeeded) {
    CkrImage* image = CreateImage(PF_GRAY8, 4, 4);
    CkrImage* const original = image;
    // Converting to the format the image already has keeps the same pointer and returns true.
    EXPECT_TRUE(ConvertImage(&image, PF_GRAY8));
    EXPECT_EQ(image, original);
    // Codes 7 and 0 also return true and leave the pointer unchanged.
    EXPECT_TRUE(ConvertImage(&image, 7));
    EXPECT_TRUE(ConvertImage(&image, 0));
    EXPECT_EQ(image, original);
    // A real conversion replaces *image with a new 4 x 4 PF_COLOR8 image. The test deletes only
    // the image it ends up with.
    EXPECT_TRUE(ConvertImage(&image, PF_COLOR8));
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8);
    EXPECT_EQ(image->width, 4);
    delete image;
    CkrImage* none = nullptr;
    // Both a pointer to null and a null pointer give false.
    EXPECT_FALSE(ConvertImage(&none, PF_COLOR8));
    EXPECT_FALSE(ConvertImage(nullptr, PF_COLOR8));
}

}  // namespace
