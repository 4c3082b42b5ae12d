// Crop, Paste, Transform, FlipRows, SwapRedBlue, Invert and FillRect on
// small pictures whose pixels are known.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImageT.h"
#include "tests/imaging/pixel_access.h"

using kr_test::sample_at;
using kr_test::set_all;
using kr_test::set_sample;

namespace {

// Six pixel formats: gray, colour and colour with alpha, each at 8 and 16 bits. Looping over them
// makes each operation run on one- and two-byte samples and on one-, three- and four-channel
// pixels.
const int kAllFormats[] = {PF_GRAY8, PF_GRAY16, PF_COLOR8, PF_COLOR16, PF_ALPHA8, PF_ALPHA16};

// The rows of a picture whose pixels hold letters, e.g. "abc,def".
std::unique_ptr<CkrImage> letters(int format, const std::vector<std::string>& rows) {
    // The width is taken from the first row, so `rows` must not be empty and every row must be at
    // least as long as the first, since each row is indexed up to that width.
    std::unique_ptr<CkrImage> image(CreateImage(format, int(rows[0].size()), int(rows.size())));
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            // Every channel gets the letter's character code, e.g. 'a' = 97, so the pixel can be
            // read back as one character by text().
            set_all(*image, x, y, rows[std::size_t(y)][std::size_t(x)]);
            if (image->GetChannels() == 4) set_sample(*image, x, y, 3, 200);  // alpha travels too
        }
    return image;
}

// text() turns a picture back into "abc,def" form by reading channel 0 of each pixel as a
// character. It returns "channel mismatch" as soon as another colour channel differs from channel
// 0 or an alpha sample is not 200. A comparison against it therefore also shows that whole pixels
// moved together.
std::string text(const CkrImage& image) {
    std::string out;
    for (int y = 0; y < image.height; ++y) {
        if (y > 0) out += ',';
        for (int x = 0; x < image.width; ++x) {
            const int v = sample_at(image, x, y, 0);
            for (int c = 1; c < image.GetChannels(); ++c) {
                // Channel index 3 exists only in four-channel formats, where it is alpha, so 200
                // is expected there and channel 0's value everywhere else.
                const int expected = c == 3 ? 200 : v;
                if (sample_at(image, x, y, c) != expected) return "channel mismatch";
            }
            out += char(v);
        }
    }
    return out;
}

TEST(ImageGeometry, TransformsTurnAndMirrorEveryPixelClass) {
    // Codes 7 and -1 are not transforms, yet the expected text shows an unchanged picture rather
    // than a null result.
    const struct {
        int code;
        const char* expected;
    } cases[] = {
        {IT_NONE, "abc,def"},
        {IT_ROTATE_CW, "da,eb,fc"},
        {IT_ROTATE_CCW, "cf,be,ad"},
        {IT_ROTATE_180, "fed,cba"},
        {IT_MIRROR_LR, "cba,fed"},
        {IT_MIRROR_TB, "def,abc"},
        {7, "abc,def"},
        {-1, "abc,def"},
    };
    for (int format : kAllFormats) {
        // A 3 x 2 picture. Traced for IT_ROTATE_CW, the result is 2 x 3 and its first row "da" is
        // the source's left column read from bottom to top.
        auto source = letters(format, {"abc", "def"});
        // The source's file format is set so that each result can be checked to carry it over.
        // Crop, tested below, resets it to 0 instead.
        source->file_format = IFF_JPEG;
        for (const auto& c : cases) {
            std::unique_ptr<CkrImage> out(source->Transform(c.code));
            ASSERT_TRUE(out) << "format " << format << " code " << c.code;
            EXPECT_EQ(text(*out), c.expected) << "format " << format << " code " << c.code;
            EXPECT_EQ(out->file_format, IFF_JPEG);
            EXPECT_EQ(out->GetPixelFormat(), format);
        }
        // The source still reads "abc,def" after all eight calls, so Transform returns a new image
        // each time.
        EXPECT_EQ(text(*source), "abc,def");  // the source is left alone
    }
}

TEST(ImageGeometry, TurnsOfALargePictureCrossTilesAndUndoEachOther) {
    // Larger than one 64-pixel tile in both directions, odd sizes.
    const int W = 131, H = 70;
    std::unique_ptr<CkrImage> image(CreateImage(PF_COLOR16, W, H));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Channels hold x, y and x * y. The largest product, 130 * 69 = 8970, fits a 16-bit
            // sample, so every pixel of the 131 x 70 picture is distinct.
            set_sample(*image, x, y, 0, x);
            set_sample(*image, x, y, 1, y);
            set_sample(*image, x, y, 2, x * y);
        }
    std::unique_ptr<CkrImage> cw(image->Transform(IT_ROTATE_CW));
    ASSERT_EQ(cw->width, H);
    ASSERT_EQ(cw->height, W);
    // The top-left pixel goes to the top-right corner, the bottom-left to the top-left.
    EXPECT_EQ(sample_at(*cw, H - 1, 0, 0), 0);
    EXPECT_EQ(sample_at(*cw, H - 1, 0, 1), 0);
    // Source (0, H - 1), the bottom-left pixel, lands at (0, 0), so its y channel reads 69.
    EXPECT_EQ(sample_at(*cw, 0, 0, 1), H - 1);
    // Source (W - 1, H - 1), the bottom-right pixel, lands at the bottom-left (0, W - 1), so its x
    // channel reads 130.
    EXPECT_EQ(sample_at(*cw, 0, W - 1, 0), W - 1);
    std::unique_ptr<CkrImage> back(cw->Transform(IT_ROTATE_CCW));
    // Turning counter-clockwise after clockwise must restore every sample, across all tile
    // boundaries.
    EXPECT_TRUE(kr_test::same_pixels(*back, *image));
}

TEST(ImageGeometry, CropChecksTheRectangleAgainstTheImage) {
    auto image = letters(PF_COLOR8, {"abcd", "efgh", "ijkl"});
    image->file_format = IFF_PNG;
    // Cropping the whole picture still gives a new image, and that image's file format is 0 rather
    // than IFF_PNG.
    std::unique_ptr<CkrImage> full(image->Crop(0, 0, 4, 3));
    ASSERT_TRUE(full);
    EXPECT_EQ(text(*full), "abcd,efgh,ijkl");
    EXPECT_EQ(full->file_format, 0);

    std::unique_ptr<CkrImage> inner(image->Crop(1, 1, 2, 2));
    ASSERT_TRUE(inner);
    EXPECT_EQ(text(*inner), "fg,jk");

    // A zero-sized rectangle at the far corner (4, 3) is accepted and gives an empty image, not
    // null.
    std::unique_ptr<CkrImage> empty(image->Crop(4, 3, 0, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsEmpty());
    EXPECT_EQ(empty->width, 0);

    // Refused rectangles: ones reaching past the right or bottom edge, a negative origin or size,
    // an origin past the width (5 > 4), and INT_MAX values where x + width lies beyond the int
    // range. Crop returns null for each.
    const int refused[][4] = {{1, 0, 4, 3},  {0, 1, 4, 3}, {-1, 0, 2, 2},         {0, -1, 2, 2},        {2, 0, -1, 2},
                              {0, 2, 2, -1}, {5, 0, 0, 0}, {1, 1, 2147483647, 1}, {2147483647, 0, 1, 1}};
    for (const auto& r : refused) {
        EXPECT_EQ(image->Crop(r[0], r[1], r[2], r[3]), nullptr) << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
    }
}

TEST(ImageGeometry, PasteCopiesTheOverlapOnly) {
    const struct {
        int x, y;
        // The source is 4 x 4 "abcd,efgh,ijkl,mnop". At (-1, -1), target (0, 0) takes source (1,
        // 1) = 'f'. At (4, -3), only source (0, 3) = 'm' lands, at target (4, 0). At (5, 0) and
        // (-4, 0) nothing overlaps and nothing is written.
        const char* expected;  // 5 x 5 target, '.' = untouched
    } cases[] = {
        {2, 2, ".....,.....,..abc,..efg,..ijk"},  {-1, -1, "fgh..,jkl..,nop..,.....,....."},
        {4, -3, "....m,.....,.....,.....,....."}, {5, 0, ".....,.....,.....,.....,....."},
        {-4, 0, ".....,.....,.....,.....,....."},
    };
    for (int format : kAllFormats) {
        auto source = letters(format, {"abcd", "efgh", "ijkl", "mnop"});
        for (const auto& c : cases) {
            auto target = letters(format, {".....", ".....", ".....", ".....", "....."});
            target->Paste(source.get(), c.x, c.y);
            EXPECT_EQ(text(*target), c.expected) << "format " << format << " at " << c.x << "," << c.y;
        }
    }
    // Into itself, from another pixel format, or from nothing: no change.
    auto target = letters(PF_COLOR8, {"ab", "cd"});
    // Paste into itself, from an image of another pixel format and from null: each call leaves the
    // target as it was.
    target->Paste(target.get(), 1, 0);
    auto gray = letters(PF_GRAY8, {"zz", "zz"});
    target->Paste(gray.get(), 0, 0);
    target->Paste(nullptr, 0, 0);
    EXPECT_EQ(text(*target), "ab,cd");
}

TEST(ImageGeometry, FillRectWritesTheClippedRectangleWithTheColourWord) {
    auto image = kr_test::solid(PF_COLOR8, 4, 4, 9);
    // The arguments are x, y, width and height, so the fill covers x and y from 1 to 2, which is
    // four pixels. The colour word's low byte 0x33 lands in channel 0, which is blue in memory
    // order, then 0x22 in green and 0x11 in red.
    image->FillRect(1, 1, 2, 2, 0x00112233);
    int changed = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (sample_at(*image, x, y, 0) != 9) {
                ++changed;
                EXPECT_TRUE(x >= 1 && x <= 2 && y >= 1 && y <= 2);
                EXPECT_EQ(sample_at(*image, x, y, 0), 0x33);  // blue in the low byte
                EXPECT_EQ(sample_at(*image, x, y, 1), 0x22);
                EXPECT_EQ(sample_at(*image, x, y, 2), 0x11);
            }
    EXPECT_EQ(changed, 4);

    // Rectangles reaching past any edge are clipped; empty ones do nothing.
    auto gray = kr_test::solid(PF_GRAY8, 3, 3, 0);
    // (-1, -1, 2, 2) is clipped to pixel (0, 0) alone, and (2, 2, 100, 100) is clipped to pixel
    // (2, 2) alone.
    gray->FillRect(-1, -1, 2, 2, 7);
    gray->FillRect(2, 2, 100, 100, 8);
    gray->FillRect(0, 0, 0, 3, 9);
    gray->FillRect(0, 0, 3, -1, 9);
    // An origin and width of INT_MAX, whose end lies beyond the int range, write nothing.
    gray->FillRect(2147483647, 0, 2147483647, 1, 9);
    const int expected[3][3] = {{7, 0, 0}, {0, 0, 0}, {0, 0, 8}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(sample_at(*gray, x, y, 0), expected[y][x]) << x << "," << y;

    // The colour word holds one pixel of the class: alpha in the top byte for
    // 8-bit alpha, 16-bit fields for the 16-bit classes.
    const struct {
        int format;
        // The colour is 64 bits wide so that a 16-bit alpha pixel fits: four 16-bit fields with
        // channel 0 in the lowest.
        std::uint64_t colour;
        int samples[4];
    } words[] = {
        {PF_ALPHA8, 0x80112233u, {0x33, 0x22, 0x11, 0x80}},
        {PF_GRAY16, 0xABCDu, {0xABCD}},
        {PF_COLOR16, 0x111122223333ull, {0x3333, 0x2222, 0x1111}},
        {PF_ALPHA16, 0x4444111122223333ull, {0x3333, 0x2222, 0x1111, 0x4444}},
    };
    for (const auto& w : words) {
        std::unique_ptr<CkrImage> one(CreateImage(w.format, 2, 1));
        // Fill is checked on both pixels of a 2 x 1 image. For PF_ALPHA16, 0x4444111122223333
        // gives 0x3333, 0x2222, 0x1111 and then alpha 0x4444.
        one->Fill(w.colour);
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < one->GetChannels(); ++c)
                EXPECT_EQ(sample_at(*one, x, 0, c), w.samples[c]) << "format " << w.format << " channel " << c;
    }
}

TEST(ImageGeometry, FlipSwapAndInvertWorkInPlace) {
    auto rows = letters(PF_COLOR8, {"ab", "cd", "ef"});
    // Row order is reversed in place: "ab,cd,ef" becomes "ef,cd,ab".
    rows->FlipRows();
    EXPECT_EQ(text(*rows), "ef,cd,ab");

    std::unique_ptr<CkrImage> colour(CreateImage(PF_ALPHA8, 1, 1));
    // Before the swap the channels are b = 0x10, g = 0x20, r = 0x30, a = 0x40. SwapRedBlue
    // exchanges channels 0 and 2 and leaves alpha at 0x40.
    colour->Fill(0x40302010u);
    colour->SwapRedBlue();
    EXPECT_EQ(sample_at(*colour, 0, 0, 0), 0x30);
    EXPECT_EQ(sample_at(*colour, 0, 0, 1), 0x20);
    EXPECT_EQ(sample_at(*colour, 0, 0, 2), 0x10);
    EXPECT_EQ(sample_at(*colour, 0, 0, 3), 0x40);
    auto gray = letters(PF_GRAY8, {"ab"});
    // Gray pixels have a single channel, so the swap changes nothing.
    gray->SwapRedBlue();
    EXPECT_EQ(text(*gray), "ab");

    for (int format : kAllFormats) {
        auto image = letters(format, {"abc", "def"});
        std::unique_ptr<CkrImage> original(image->Clone());
        image->Invert();
        // Invert maps each sample s to max - s, alpha included: 200 becomes 55 at 8 bits.
        // Inverting twice must give back the clone taken before.
        const int max = image->GetBytesPerSample() == 1 ? 255 : 65535;
        EXPECT_EQ(sample_at(*image, 0, 0, 0), max - 'a');
        if (image->GetChannels() == 4) {
            EXPECT_EQ(sample_at(*image, 0, 0, 3), max - 200);
        }
        image->Invert();
        EXPECT_TRUE(kr_test::same_pixels(*image, *original)) << format;
    }
    auto zero = kr_test::solid(PF_GRAY16, 1, 1, 0);
    zero->Invert();
    // A zero 16-bit sample inverts to 65535, the two-byte maximum, not 255.
    EXPECT_EQ(sample_at(*zero, 0, 0, 0), 65535);
}

}  // namespace
