// Resize, ResizeToFit, Scale, the three draws and the filtered resampler.
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImageT.h"
#include "tests/imaging/pixel_access.h"

using kr_test::sample_at;
using kr_test::set_all;
using kr_test::set_sample;

namespace {

const int kAllFormats[] = {PF_GRAY8, PF_GRAY16, PF_COLOR8, PF_COLOR16, PF_ALPHA8, PF_ALPHA16};

// A picture with a different value in every pixel and channel.
std::unique_ptr<CkrImage> pattern(int format, int width, int height) {
    // Channel c of pixel (x, y) gets (x * 37 + y * 11 + c * 50) % 256; for example, pixel (1, 2)
    // channel 1 gets 37 + 22 + 50 = 109, so resamplers that swap rows, columns or channels produce
    // visibly different samples.
    std::unique_ptr<CkrImage> image(CreateImage(format, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < image->GetChannels(); ++c)
                set_sample(*image, x, y, c, (x * 37 + y * 11 + c * 50) % 256);
    return image;
}

// Only channel 0 is collected, so the draw tests can compare a whole row against a vector literal.
std::vector<int> row_values(const CkrImage& image, int y) {
    std::vector<int> out;
    for (int x = 0; x < image.width; ++x) out.push_back(sample_at(image, x, y, 0));
    return out;
}

// Each case scales the longer side to max_side and the shorter by the same factor, never below one
// pixel: 1024 x 768 at 512 gives factor 0.5 and 512 x 384, while 10000 x 1 gives 512 x 0.0512,
// which the test expects as 1 rather than 0. Only the enlarge cases may grow a picture, as 100 x
// 50 becomes 160 x 80.
TEST(ImageResample, ResizeToFitKeepsTheAspectAndNeverASideOfZero) {
    const struct {
        int w, h, max_side;
        bool enlarge;
        int filter;
        int expect_w, expect_h;
    } cases[] = {
        {400, 300, 512, false, RF_BILINEAR, 400, 300},  // already within: a clone
        {1024, 768, 512, false, RF_BILINEAR, 512, 384}, {300, 1024, 512, false, RF_BILINEAR, 150, 512},
        {10000, 1, 512, false, RF_BILINEAR, 512, 1},    {1, 3000, 160, false, RF_LANCZOS3, 1, 160},
        {100, 50, 160, true, RF_BICUBIC, 160, 80},  // the EXIF thumbnail call: 160, enlarge, bicubic
        {40, 40, 40, true, RF_MITCHELL, 40, 40},
    };
    for (const auto& c : cases) {
        auto image = kr_test::solid(PF_COLOR8, c.w, c.h, 77);
        std::unique_ptr<CkrImage> out(image->ResizeToFit(c.max_side, c.enlarge, c.filter));
        ASSERT_TRUE(out) << c.w << "x" << c.h;
        EXPECT_EQ(out->width, c.expect_w) << c.w << "x" << c.h;
        EXPECT_EQ(out->height, c.expect_h) << c.w << "x" << c.h;
        // The image is solid 77, so the bottom-right corner's third channel must still be 77 after
        // resampling, whatever the filter.
        EXPECT_EQ(sample_at(*out, out->width - 1, out->height - 1, 2), 77);
    }
    auto image = kr_test::solid(PF_COLOR8, 10, 10, 1);
    // A non-positive max_side, one above kMaxImageSide, or filter 10, which is outside the filter
    // constants, must all return null instead of an image.
    EXPECT_EQ(image->ResizeToFit(0, true, RF_BILINEAR), nullptr);
    EXPECT_EQ(image->ResizeToFit(-5, false, RF_BILINEAR), nullptr);
    EXPECT_EQ(image->ResizeToFit(kMaxImageSide + 1, true, RF_BILINEAR), nullptr);
    EXPECT_EQ(image->ResizeToFit(100, true, 10), nullptr);
}

TEST(ImageResample, ScaleAndResizeRefuseUnusableSizes) {
    auto image = pattern(PF_COLOR8, 3, 3);
    // Filter 99 is not a valid filter, yet a 1.0 scale is expected to succeed with identical
    // pixels, so the same-size case returns a copy before the filter is checked.
    std::unique_ptr<CkrImage> same(image->Scale(1.0f, 1.0f, 99));
    ASSERT_TRUE(same);
    EXPECT_TRUE(kr_test::same_pixels(*same, *image));
    std::unique_ptr<CkrImage> half(image->Scale(0.5f, 0.5f, RF_BILINEAR));
    ASSERT_TRUE(half);
    // 3 * 0.5 = 1.5, and the expected side of 2 shows the scaled size is rounded, not truncated.
    EXPECT_EQ(half->width, 2);  // 1.5 rounds to 2
    EXPECT_EQ(half->height, 2);

    EXPECT_EQ(image->Resize(4, 4, 10), nullptr);
    EXPECT_EQ(image->Resize(4, 4, -1), nullptr);
    EXPECT_EQ(image->Resize(0, 4, RF_BILINEAR), nullptr);
    EXPECT_EQ(image->Resize(4, -4, RF_LANCZOS3), nullptr);
    EXPECT_EQ(image->Resize(kMaxImageSide + 1, 1, RF_NEAREST), nullptr);
    // 30000 x 30000 pixels with three channels is about 2.7e9 samples, which the test expects to
    // be refused even at this size.
    EXPECT_EQ(image->Resize(30000, 30000, RF_BILINEAR), nullptr);  // beyond the memory limit
    // 3 * 1e30 does not fit an int width, and negative or zero factors give no usable size, so
    // each Scale must return null.
    EXPECT_EQ(image->Scale(1e30f, 1.0f, RF_BILINEAR), nullptr);
    EXPECT_EQ(image->Scale(-1.0f, 1.0f, RF_BILINEAR), nullptr);
    EXPECT_EQ(image->Scale(0.0f, 0.0f, RF_BILINEAR), nullptr);
    // An image of 0 x 0 has nothing to sample, so both resizes must refuse it.
    CkrImageColor8 empty(0, 0);
    EXPECT_EQ(empty.Resize(4, 4, RF_BILINEAR), nullptr);
    EXPECT_EQ(empty.ResizeToFit(4, true, RF_BILINEAR), nullptr);

    // A thin picture keeps one pixel across.
    auto thin = kr_test::solid(PF_GRAY8, 1000, 1, 5);
    // 1000 * 0.1 = 100, but 1 * 0.1 = 0.1 would round to 0; the expected height of 1 shows each
    // side is clamped to at least one pixel.
    std::unique_ptr<CkrImage> small(thin->Scale(0.1f, 0.1f, RF_BILINEAR));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 100);
    EXPECT_EQ(small->height, 1);
}

// A solid colour survives resampling only if each output pixel's filter weights sum to exactly one
// after rounding and no sample is truncated. The loop runs every filter from RF_NEAREST to
// RF_MITCHELL, which relies on those constants being contiguous. The sizes cover shrinking,
// enlarging, one-pixel sides and 64 to 63 x 65.
TEST(ImageResample, SolidColoursStayExactWithEveryFilterFormatAndRatio) {
    const int sizes[][4] = {{37, 23, 11, 7}, {11, 7, 37, 23}, {1, 9, 5, 3}, {9, 1, 30, 2}, {64, 64, 63, 65}};
    for (int format : kAllFormats) {
        // 54321 needs 16 bits, so the deep formats would fail if their samples were narrowed to 8
        // bits anywhere.
        const int value = format == PF_GRAY16 || format == PF_COLOR16 || format == PF_ALPHA16 ? 54321 : 201;
        for (const auto& s : sizes) {
            auto image = kr_test::solid(format, s[0], s[1], value);
            for (int filter = RF_NEAREST; filter <= RF_MITCHELL; ++filter) {
                std::unique_ptr<CkrImage> out(image->Resize(s[2], s[3], filter));
                ASSERT_TRUE(out) << "filter " << filter;
                ASSERT_EQ(out->GetPixelFormat(), format);
                bool flat = true;
                // flat is in every loop condition, so the scan stops at the first mismatching
                // pixel.
                for (int y = 0; y < out->height && flat; ++y)
                    for (int x = 0; x < out->width && flat; ++x)
                        for (int c = 0; c < out->GetChannels(); ++c) flat = flat && sample_at(*out, x, y, c) == value;
                EXPECT_TRUE(flat) << "format " << format << " filter " << filter << " " << s[0] << "x" << s[1] << " -> "
                                  << s[2] << "x" << s[3];
            }
        }
    }
}

// For these six filters, asking for the image's own size must return exactly the same samples in
// every format.
TEST(ImageResample, SameSizeDrawsCopyAndTheBoxFilterReturnsTheSamePixels) {
    for (int format : kAllFormats) {
        auto image = pattern(format, 13, 6);
        for (int filter : {RF_NEAREST, RF_BILINEAR, RF_BICUBIC, RF_BOX, RF_TRIANGLE, RF_LANCZOS3}) {
            std::unique_ptr<CkrImage> out(image->Resize(13, 6, filter));
            ASSERT_TRUE(out);
            EXPECT_TRUE(kr_test::same_pixels(*out, *image)) << "format " << format << " filter " << filter;
        }
    }
}

TEST(ImageResample, KnownSamplesOfEachDraw) {
    // Box filter halving (0, 0, 255, 255): output i is centred on source 2i
    // and takes half of the neighbour on its left (mirrored at the edge).
    auto step = kr_test::solid(PF_GRAY8, 4, 1, 0);
    set_all(*step, 2, 0, 255);
    set_all(*step, 3, 0, 255);
    // Output 1 mixes source 2 (255) with half of source 1 (0): (255 + 0) / 2 = 127.5, which the
    // test expects as 127.
    std::unique_ptr<CkrImage> box(step->Resize(2, 1, RF_BOX));
    EXPECT_EQ(row_values(*box, 0), (std::vector<int>{0, 127}));

    // Nearest enlargement repeats each pixel in a 2 x 2 block.
    auto four = pattern(PF_COLOR8, 2, 2);
    // Target x maps to source x / 2, so target columns 0-1 read source 0 and columns 2-3 read
    // source 1.
    std::unique_ptr<CkrImage> blocks(four->Resize(4, 4, RF_NEAREST));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(sample_at(*blocks, x, y, c), sample_at(*four, x / 2, y / 2, c));

    // Bilinear doubling of (0, 255): 8-bit colour in fixed point and gray in
    // single precision agree; the last column repeats its neighbour.
    for (int format : {PF_COLOR8, PF_GRAY8, PF_ALPHA8}) {
        auto pair = kr_test::solid(format, 2, 1, 0);
        set_all(*pair, 1, 0, 255);
        std::unique_ptr<CkrImage> wide(pair->Resize(4, 1, RF_BILINEAR));
        // Target 1 falls halfway between the two sources, giving 127, and targets 2 and 3 fall at
        // or past source 1, which clamps to 255.
        EXPECT_EQ(row_values(*wide, 0), (std::vector<int>{0, 127, 255, 255})) << format;
    }

    // Bicubic enlargement of a step overshoots; the overshoot is clamped
    // instead of wrapping round, so the row stays non-decreasing.
    auto edge = kr_test::solid(PF_GRAY8, 6, 1, 0);
    for (int x = 3; x < 6; ++x) set_all(*edge, x, 0, 255);
    // Going from 6 to 23 pixels puts several outputs around the step at source 2-3; a wrapped
    // overshoot would show as a drop in the row or a first value other than 0.
    std::unique_ptr<CkrImage> cubic(edge->Resize(23, 1, RF_BICUBIC));
    const std::vector<int> values = row_values(*cubic, 0);
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LE(values[i - 1], values[i]) << i;
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 255);
}

// The draw arguments here are the source rectangle followed by the target rectangle. Mapping
// source 0-3 onto target -2..1 puts source x + 2 at target x.
TEST(ImageResample, DrawsClipTargetAndSourceRectanglesOutsideTheImages) {
    auto source = pattern(PF_COLOR8, 4, 4);
    for (int interpolation : {RF_NEAREST, RF_BILINEAR, RF_BICUBIC}) {
        auto target = kr_test::solid(PF_COLOR8, 4, 4, 1);
        // A target rectangle starting above and left of the image: only its
        // part inside is written, and it samples where it would have.
        switch (interpolation) {
            case RF_NEAREST:
                target->DrawNearest(source.get(), 0, 0, 4, 4, -2, -2, 4, 4);
                break;
            case RF_BILINEAR:
                target->DrawBilinear(source.get(), 0, 0, 4, 4, -2, -2, 4, 4);
                break;
            default:
                target->DrawBicubic(source.get(), 0, 0, 4, 4, -2, -2, 4, 4);
                break;
        }
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const bool written = x < 2 && y < 2;
                const int expected = written ? sample_at(*source, x + 2, y + 2, 0) : 1;
                EXPECT_EQ(sample_at(*target, x, y, 0), expected) << interpolation << " " << x << "," << y;
            }
        // A source rectangle outside the source reads its edge pixels.
        auto far = kr_test::solid(PF_COLOR8, 2, 2, 1);
        switch (interpolation) {
            case RF_NEAREST:
                far->DrawNearest(source.get(), 10, -10, 2, 2, 0, 0, 2, 2);
                break;
            case RF_BILINEAR:
                far->DrawBilinear(source.get(), 10, -10, 2, 2, 0, 0, 2, 2);
                break;
            default:
                far->DrawBicubic(source.get(), 10, -10, 2, 2, 0, 0, 2, 2);
                break;
        }
        // Source x = 10 + 1 = 11 clamps to column 3 and y = -10 clamps to row 0.
        EXPECT_EQ(sample_at(*far, 1, 0, 0), sample_at(*source, 3, 0, 0)) << interpolation;
    }
    // Another pixel format, absurd rectangles, or itself: nothing drawn.
    auto target = kr_test::solid(PF_COLOR8, 3, 3, 9);
    auto gray = kr_test::solid(PF_GRAY8, 3, 3, 0);
    // The gray source's format differs from the colour target, so nothing may be written and every
    // pixel stays 9.
    target->DrawBilinear(gray.get(), 0, 0, 3, 3, 0, 0, 3, 3);
    // A width of 1e30 and the next call's offsets near INT_MAX cannot be mapped to pixels, and
    // both must leave the target untouched.
    target->DrawNearest(source.get(), 0, 0, 1e30f, 3, 0, 0, 3, 3);
    target->DrawBicubic(source.get(), 0, 0, 3, 3, 2147483647, 0, 2147483647, 3);
    // Drawing an image onto itself, or using filter 7, must also draw nothing.
    target->Draw(target.get(), 0, 0, 3, 3, RF_BILINEAR);
    target->Draw(source.get(), 0, 0, 3, 3, 7);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(sample_at(*target, x, y, 0), 9);
}

// Each thread repeats the Lanczos resize after a Mitchell or Bell resize of another size, so any
// state the resampler shared between calls would make a result differ from the single-threaded
// one.
TEST(ImageResample, FilteredResizesRunConcurrently) {
    auto image = pattern(PF_COLOR8, 300, 200);
    std::unique_ptr<CkrImage> expected(image->Resize(97, 61, RF_LANCZOS3));
    ASSERT_TRUE(expected);
    std::vector<std::unique_ptr<CkrImage>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // i is captured by value, so thread i writes only results[i], while every thread reads the
        // same source image.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 5; ++round) {
                // Another filtered resize in between, with other lists.
                std::unique_ptr<CkrImage> other(image->Resize(150, 40, i % 2 == 0 ? RF_MITCHELL : RF_BELL));
                results[i].reset(image->Resize(97, 61, RF_LANCZOS3));
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(kr_test::same_pixels(*r, *expected));
    }
}

// Each column holds its own x (0-255), and shrinking 256 x 4 to 64 x 1 averages about four columns
// per output.
TEST(ImageResample, DownscaledGradientStaysOrderedAndInRange) {
    // A horizontal ramp shrunk with each filter keeps its order from left to
    // right (up to the ringing of the sharper kernels) and its end values.
    std::unique_ptr<CkrImage> ramp(CreateImage(PF_GRAY8, 256, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x) set_all(*ramp, x, y, x);
    for (int filter = RF_NEAREST; filter <= RF_MITCHELL; ++filter) {
        std::unique_ptr<CkrImage> out(ramp->Resize(64, 1, filter));
        ASSERT_TRUE(out);
        const std::vector<int> v = row_values(*out, 0);
        // Adding 1 to v[i] lets one step fall by one level, which allows for the ringing of the
        // sharper kernels; an end value must stay within 4 of 0 and within 15 of 255.
        for (std::size_t i = 1; i < v.size(); ++i) EXPECT_LE(v[i - 1], v[i] + 1) << "filter " << filter << " at " << i;
        EXPECT_LE(v.front(), 4) << filter;
        EXPECT_GE(v.back(), 240) << filter;
    }
}

}  // namespace
