// BoxBlur, DecoratePicture, AddDropShadow, ComposeImageFan and
// RemoveDarkBorders on generated pictures.
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImageT.h"
#include "imaging/picture_effects.h"
#include "tests/imaging/pixel_access.h"

using kr_test::sample_at;
using kr_test::set_all;
using kr_test::set_sample;

namespace {

bool is_bgr(const CkrImage& image, int x, int y, int b, int g, int r) {
    return sample_at(image, x, y, 0) == b && sample_at(image, x, y, 1) == g && sample_at(image, x, y, 2) == r;
}

TEST(BoxBlur, AveragesInsideTheWindowAndTheRectangle) {
    // Radius 0, or any radius over a flat picture, changes nothing.
    for (int format : {PF_GRAY8, PF_COLOR16, PF_ALPHA8, PF_ALPHA16}) {
        const int value = format == PF_GRAY8 || format == PF_ALPHA8 ? 255 : 65535;
        auto flat = kr_test::solid(format, 9, 7, value);
        for (int radius : {0, 1, 3, 200}) {
            std::unique_ptr<CkrImage> out(flat->BoxBlur(radius, 0, 0, 0, 0));
            ASSERT_TRUE(out);
            EXPECT_TRUE(kr_test::same_pixels(*out, *flat)) << format << " radius " << radius;
        }
    }
    // (0, 0, 255, 0, 0), radius 1: windows cut at the edges count only the
    // pixels inside.
    auto spike = kr_test::solid(PF_GRAY8, 5, 1, 0);
    set_all(*spike, 2, 0, 255);
    std::unique_ptr<CkrImage> line(spike->BoxBlur(1, 0, 0, 0, 0));
    const int expected[] = {0, 85, 85, 85, 0};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(sample_at(*line, x, 0, 0), expected[x]) << x;

    // Vertical pass too, and only inside the rectangle (columns 1-2, rows 0-2).
    auto dot = kr_test::solid(PF_COLOR8, 4, 4, 0);
    set_all(*dot, 1, 1, 90);
    std::unique_ptr<CkrImage> part(dot->BoxBlur(1, 1, 0, 3, 3));
    EXPECT_EQ(sample_at(*part, 1, 1, 0), 10);  // 90 / 3 across, / 3 down
    EXPECT_EQ(sample_at(*part, 2, 0, 2), 15);  // 90 / 3 across, / 2 at the top edge
    EXPECT_EQ(sample_at(*part, 0, 1, 0), 0);   // outside the rectangle
    EXPECT_EQ(sample_at(*part, 1, 3, 0), 0);
    EXPECT_EQ(sample_at(*dot, 1, 1, 0), 90);  // the input is unchanged
}

TEST(DecoratePicture, BordersAndBandFollowTheStyle) {
    auto picture = kr_test::solid_bgr(100, 50, 10, 20, 30);
    picture_frame_style style;  // second border only: black, 1 pixel
    std::unique_ptr<CkrImage> framed(DecoratePicture(style, picture.get()));
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->width, 102);
    EXPECT_EQ(framed->height, 52);
    EXPECT_EQ(framed->GetPixelFormat(), PF_COLOR8);
    for (int x = 0; x < 102; ++x) {
        EXPECT_TRUE(is_bgr(*framed, x, 0, 0, 0, 0));
        EXPECT_TRUE(is_bgr(*framed, x, 51, 0, 0, 0));
    }
    EXPECT_TRUE(is_bgr(*framed, 1, 1, 10, 20, 30));
    EXPECT_TRUE(is_bgr(*framed, 100, 50, 10, 20, 30));

    // The fan's style on 179 x 179: 181 x 181 with a 0x1E1E1E frame.
    picture_frame_style fan;
    fan.border1 = true;
    fan.border1_colour = 0x1E1E1E;
    fan.border2 = false;
    auto square = kr_test::solid(PF_GRAY8, 179, 179, 200);  // any format is converted
    std::unique_ptr<CkrImage> layer(DecoratePicture(fan, square.get()));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->width, 181);
    EXPECT_TRUE(is_bgr(*layer, 0, 90, 0x1E, 0x1E, 0x1E));
    EXPECT_TRUE(is_bgr(*layer, 1, 90, 200, 200, 200));

    // Colours are COLORREF words (red in the low byte); widths in percent of
    // the longer side.
    picture_frame_style percent;
    percent.percent = 1;
    percent.border1 = true;
    percent.border1_colour = 0x0000FF;  // red
    percent.border1_width = 10;
    percent.border2_colour = 0xFF0000;  // blue
    percent.border2_width = 10;
    auto wide = kr_test::solid_bgr(300, 200, 1, 2, 3);
    std::unique_ptr<CkrImage> thick(DecoratePicture(percent, wide.get()));
    ASSERT_TRUE(thick);
    EXPECT_EQ(thick->width, 420);
    EXPECT_EQ(thick->height, 320);
    EXPECT_TRUE(is_bgr(*thick, 29, 100, 255, 0, 0));
    EXPECT_TRUE(is_bgr(*thick, 30, 100, 0, 0, 255));
    EXPECT_TRUE(is_bgr(*thick, 59, 100, 0, 0, 255));
    EXPECT_TRUE(is_bgr(*thick, 60, 100, 1, 2, 3));

    EXPECT_EQ(DecoratePicture(style, nullptr), nullptr);
    picture_frame_style huge = percent;
    huge.border1_width = 100000;
    EXPECT_EQ(DecoratePicture(huge, wide.get()), nullptr);
}

TEST(DecoratePicture, BandBlendsEveryEdgePixelOnce) {
    std::unique_ptr<CkrImage> picture(CreateImage(PF_COLOR8, 10, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 3; ++c) set_sample(*picture, x, y, c, x * 20 + y * 3 + c);
    picture_frame_style style;
    style.band = true;
    style.band_width = 3;
    style.band_opacity = 127;
    style.border2 = false;
    std::unique_ptr<CkrImage> out(DecoratePicture(style, picture.get()));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            for (int c = 0; c < 3; ++c) {
                const int s = x * 20 + y * 3 + c;
                const bool centre = x >= 3 && x <= 6 && y >= 3 && y <= 6;
                const int expected = centre ? s : int(s * (127.0 / 255.0) + 255.0 * (1.0 - 127.0 / 255.0));
                EXPECT_EQ(sample_at(*out, x, y, c), expected) << x << "," << y << " channel " << c;
            }
}

TEST(AddDropShadow, ShadowFadesRightAndBelow) {
    auto picture = kr_test::solid_bgr(100, 50, 1, 2, 3);
    std::unique_ptr<CkrImage> out(AddDropShadow(picture.get(), -1, 0x404040, 0xFFFFFF));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, 104);  // s = max(1, 100 / 40) = 2
    EXPECT_EQ(out->height, 54);
    EXPECT_TRUE(is_bgr(*out, 2, 2, 1, 2, 3));
    EXPECT_TRUE(is_bgr(*out, 101, 51, 1, 2, 3));
    EXPECT_TRUE(is_bgr(*out, 0, 0, 255, 255, 255));    // margin
    EXPECT_TRUE(is_bgr(*out, 102, 3, 255, 255, 255));  // above the right strip
    EXPECT_TRUE(is_bgr(*out, 102, 4, 64, 64, 64));     // right strip, distance 0
    EXPECT_TRUE(is_bgr(*out, 103, 4, 159, 159, 159));  // distance 1: half way
    EXPECT_TRUE(is_bgr(*out, 4, 52, 64, 64, 64));      // bottom strip
    EXPECT_TRUE(is_bgr(*out, 3, 52, 255, 255, 255));
    EXPECT_TRUE(is_bgr(*out, 103, 52, 159, 159, 159));  // corner: the larger distance
    EXPECT_TRUE(is_bgr(*out, 102, 52, 64, 64, 64));

    EXPECT_EQ(AddDropShadow(nullptr, 3, 0, 0), nullptr);
    std::unique_ptr<CkrImage> none(AddDropShadow(picture.get(), -7, 0, 0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->width, 100);
    EXPECT_EQ(AddDropShadow(picture.get(), 2147483647, 0, 0), nullptr);
}

// Pictures of one colour each, owned by the test.
struct picture_list {
    std::vector<std::unique_ptr<CkrImage>> owned;
    std::vector<CkrImage*> list;
    void add(int b, int g, int r, int w = 60, int h = 40) {
        owned.push_back(kr_test::solid_bgr(w, h, b, g, r));
        list.push_back(owned.back().get());
    }
};

TEST(ComposeImageFan, OnePictureIsAnUprightFramedSquareInTheCentre) {
    picture_list p;
    p.add(0, 0, 200);
    std::unique_ptr<CkrImage> fan(ComposeImageFan(p.list, 256, 15, 6));
    ASSERT_TRUE(fan);
    EXPECT_EQ(fan->GetPixelFormat(), PF_ALPHA8);
    EXPECT_EQ(fan->width, 256);
    EXPECT_EQ(fan->height, 256);
    // t = 181, e = -37: the layer covers columns and rows 37 to 217.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool inside = x >= 37 && x <= 217 && y >= 37 && y <= 217;
            ASSERT_EQ(sample_at(*fan, x, y, 3), inside ? 255 : 0) << x << "," << y;
        }
    EXPECT_TRUE(is_bgr(*fan, 37, 100, 0x1E, 0x1E, 0x1E));  // frame
    EXPECT_TRUE(is_bgr(*fan, 217, 217, 0x1E, 0x1E, 0x1E));
    EXPECT_TRUE(is_bgr(*fan, 128, 128, 0, 0, 200));
    EXPECT_TRUE(is_bgr(*fan, 38, 38, 0, 0, 200));
}

TEST(ComposeImageFan, EarlierPicturesLieOnTopWithFallingAlpha) {
    picture_list p;
    p.add(0, 0, 200);  // 0 degrees
    p.add(0, 200, 0);  // 45 degrees: its corners stick out above, below and beside
    std::unique_ptr<CkrImage> fan(ComposeImageFan(p.list, 256, 45, 6));
    ASSERT_TRUE(fan);
    EXPECT_TRUE(is_bgr(*fan, 128, 128, 0, 0, 200));
    EXPECT_EQ(sample_at(*fan, 128, 128, 3), 255);
    EXPECT_TRUE(is_bgr(*fan, 128, 15, 0, 200, 0));  // above the upright square, inside the diamond
    EXPECT_EQ(sample_at(*fan, 128, 15, 3), 213);
    EXPECT_EQ(sample_at(*fan, 2, 2, 3), 0);

    // Layers past the count fade to 0 and stay there (they never wrap back
    // to opaque); count 0 makes every layer opaque.
    picture_list three;
    three.add(0, 0, 200);
    three.add(0, 200, 0);
    three.add(200, 0, 0);
    std::unique_ptr<CkrImage> faded(ComposeImageFan(three.list, 256, 30, 1));
    std::set<int> alphas;
    bool third_seen = false;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            alphas.insert(sample_at(*faded, x, y, 3));
            third_seen = third_seen || is_bgr(*faded, x, y, 200, 0, 0);
        }
    EXPECT_TRUE(third_seen);
    EXPECT_EQ(alphas, (std::set<int>{0, 255}));
    std::unique_ptr<CkrImage> opaque(ComposeImageFan(three.list, 256, 30, 0));
    int third_opaque = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            if (is_bgr(*opaque, x, y, 200, 0, 0)) {
                ++third_opaque;
                ASSERT_EQ(sample_at(*opaque, x, y, 3), 255) << x << "," << y;
            }
    EXPECT_GT(third_opaque, 0);
}

TEST(ComposeImageFan, EmptyListsUnusablePicturesAndSizes) {
    picture_list none;
    std::unique_ptr<CkrImage> blank(ComposeImageFan(none.list, 256, 15, 6));
    ASSERT_TRUE(blank);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) ASSERT_EQ(sample_at(*blank, x, y, 3), 0);

    // Null and empty pictures are skipped without using up an angle.
    CkrImageColor8 empty(0, 0);
    picture_list p;
    p.list.push_back(nullptr);
    p.list.push_back(&empty);
    p.add(0, 0, 200, 10, 300);
    std::unique_ptr<CkrImage> fan(ComposeImageFan(p.list, 256, 15, -1));
    ASSERT_TRUE(fan);
    EXPECT_TRUE(is_bgr(*fan, 128, 128, 0, 0, 200));
    EXPECT_EQ(sample_at(*fan, 128, 128, 3), 255);
    EXPECT_EQ(sample_at(*fan, 20, 128, 3), 0);

    // Thirteen pictures at 15 degrees: twelve layers; then the list ends.
    picture_list many;
    for (int i = 0; i < 13; ++i) many.add(i, i, i);
    std::unique_ptr<CkrImage> full(ComposeImageFan(many.list, 256, 15, 6));
    ASSERT_TRUE(full);

    EXPECT_EQ(ComposeImageFan(p.list, 0, 15, 6), nullptr);
    EXPECT_EQ(ComposeImageFan(p.list, -256, 15, 6), nullptr);
    EXPECT_EQ(ComposeImageFan(p.list, kMaxFanSide + 1, 15, 6), nullptr);
    std::unique_ptr<CkrImage> tiny(ComposeImageFan(p.list, 3, 15, 6));  // too small for a layer
    ASSERT_TRUE(tiny);
    EXPECT_EQ(sample_at(*tiny, 1, 1, 3), 0);
    std::unique_ptr<CkrImage> still(ComposeImageFan(many.list, 64, 0, 6));  // every picture at 0 degrees
    ASSERT_TRUE(still);
    EXPECT_TRUE(is_bgr(*still, 32, 32, 0, 0, 0));  // the first picture, on top
    EXPECT_EQ(sample_at(*still, 32, 32, 3), 255);
}

TEST(RemoveDarkBorders, CutsMatchingBandsAtTopAndBottom) {
    const struct {
        int band_rows;
        int band_value;
        int expected_height;
    } cases[] = {
        {8, 0, 102},   // 8 <= 120 / 4: 9 rows cut at each end
        {8, 16, 102},  // at the threshold still dark
        {8, 17, 120},  // above it: not dark
        {4, 0, 120},   // fewer than 5 rows
        {40, 0, 120},  // more than a quarter
        {30, 0, 58},   // exactly a quarter
    };
    for (const auto& c : cases) {
        auto picture = kr_test::solid_bgr(50, 120, 120, 130, 140);
        for (int y = 0; y < c.band_rows; ++y)
            for (int x = 0; x < 50; ++x) {
                set_all(*picture, x, y, c.band_value);
                set_all(*picture, x, 119 - y, c.band_value);
            }
        std::unique_ptr<CkrImage> out(RemoveDarkBorders(picture.get(), 16));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->height, c.expected_height) << c.band_rows << " rows of " << c.band_value;
        EXPECT_EQ(out->width, 50);
        if (c.expected_height != 120) {
            EXPECT_TRUE(is_bgr(*out, 0, 0, 120, 130, 140));
        }
    }
    // A gray picture is judged by its gray values and keeps its format.
    auto gray = kr_test::solid(PF_GRAY8, 20, 40, 100);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 20; ++x) set_all(*gray, x, y, 3);
    std::unique_ptr<CkrImage> cut(RemoveDarkBorders(gray.get(), 16));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->GetPixelFormat(), PF_GRAY8);
    EXPECT_EQ(cut->height, 40 - 14);
    EXPECT_EQ(RemoveDarkBorders(nullptr, 16), nullptr);
}

}  // namespace
