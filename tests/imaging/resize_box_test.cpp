// ResizeImage, NeedsResize and LoadImageResized: fitting pictures into the
// boxes that renderers and thumbnails ask for.
#include <memory>

#include <gtest/gtest.h>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/image_resize.h"
#include "tests/imaging/pixel_access.h"
#include "tests/support/temp_folder.h"

using kr_test::sample_at;
using kr_test::set_sample;

namespace {

// 1000 x 500 in three vertical bands: columns 0-249 red, 250-749 green,
// 750-999 blue.
std::unique_ptr<CkrImage> three_bands(int format = PF_COLOR8) {
    std::unique_ptr<CkrImage> image(CreateImage(format, 1000, 500));
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 1000; ++x) {
            const int band = x < 250 ? 2 : x < 750 ? 1 : 0;  // sample index of red, green, blue
            for (int c = 0; c < image->GetChannels(); ++c) set_sample(*image, x, y, c, c == band ? 200 : 0);
        }
    return image;
}

bool is_colour(const CkrImage& image, int x, int y, int b, int g, int r) {
    return sample_at(image, x, y, 0) == b && sample_at(image, x, y, 1) == g && sample_at(image, x, y, 2) == r;
}

TEST(ResizeBox, FitZoomAndFrameAnswerTheBox) {
    auto image = three_bands();

    std::unique_ptr<CkrImage> fit(ResizeImage(image.get(), 200, 200, RM_FIT, 0));
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->width, 200);
    EXPECT_EQ(fit->height, 100);
    EXPECT_EQ(fit->GetPixelFormat(), PF_COLOR8);

    // Zoom: scaled to 400 x 200, the middle 200 columns kept: source columns
    // 250-749, all green.
    std::unique_ptr<CkrImage> zoom(ResizeImage(image.get(), 200, 200, RM_ZOOM, 0));
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->width, 200);
    EXPECT_EQ(zoom->height, 200);
    for (int y = 0; y < 200; y += 7)
        for (int x = 0; x < 200; ++x) ASSERT_TRUE(is_colour(*zoom, x, y, 0, 200, 0)) << x << "," << y;

    // Frame: the 200 x 100 picture on rows 50-149 of a black square.
    std::unique_ptr<CkrImage> frame(ResizeImage(image.get(), 200, 200, RM_FRAME, 0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 200);
    EXPECT_EQ(frame->height, 200);
    for (int y = 0; y < 200; ++y) {
        const bool picture = y >= 50 && y <= 149;
        EXPECT_EQ(is_colour(*frame, 100, y, 0, 0, 0), !picture) << y;
        EXPECT_EQ(is_colour(*frame, 0, y, 0, 0, 200), picture) << y;
    }

    // Any pixel format comes back as 8-bit colour; the input is left alone.
    auto deep = three_bands(PF_ALPHA16);
    std::unique_ptr<CkrImage> converted(ResizeImage(deep.get(), 100, 100, RM_FIT, 0));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->GetPixelFormat(), PF_COLOR8);
    EXPECT_EQ(deep->width, 1000);
    EXPECT_EQ(deep->GetPixelFormat(), PF_ALPHA16);
}

TEST(ResizeBox, NeedsResizeComparesWholePixelRatios) {
    const struct {
        long long w, h, bw, bh;
        double ratio;
        bool expected;
    } cases[] = {
        {4000, 3000, 1920, 1080, 2, true},   // ratio 5
        {2000, 1500, 1920, 1080, 2, false},  // ratio 1
        {2000, 1500, 1920, 1080, 0, true},   // no minimum: always
        {2000, 1500, 1920, 1080, 1.2, false},
        {0, 1500, 1920, 1080, 0, false},
        {2000, 0, 1920, 1080, 0, false},
        {2000, 1500, 0, 1080, 0, false},
        {2000, 1500, 1920, 0, 0, false},
        {-5, 1500, 1920, 1080, 0, false},
        {65535, 65535, 1, 1, 4e9, true},  // products beyond 32 bits
        {2147483647, 2147483647, 1, 1, 1e18, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NeedsResize(c.w, c.h, c.bw, c.bh, c.ratio), c.expected)
            << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh << " ratio " << c.ratio;
    }
}

TEST(ResizeBox, BoxesFromRequestsAreCheckedBeforeAnythingIsAllocated) {
    auto image = kr_test::solid(PF_COLOR8, 40, 30, 3);
    EXPECT_EQ(ResizeImage(nullptr, 100, 100, RM_FIT, 0), nullptr);
    EXPECT_EQ(ResizeImage(image.get(), 0, 100, RM_FIT, 0), nullptr);
    EXPECT_EQ(ResizeImage(image.get(), 100, -1, RM_FRAME, 0), nullptr);
    EXPECT_EQ(ResizeImage(image.get(), 100000, 100000, RM_ZOOM, 0), nullptr);
    EXPECT_EQ(ResizeImage(image.get(), kMaxResizeBox + 1, 10, RM_FIT, 0), nullptr);
    // A picture close enough to the box is not resized: null.
    EXPECT_EQ(ResizeImage(image.get(), 40, 30, RM_FIT, 1.2), nullptr);
    // A zoom of a very thin picture would need more than the image limits.
    auto thin = kr_test::solid(PF_COLOR8, 5000, 1, 3);
    EXPECT_EQ(ResizeImage(thin.get(), kMaxResizeBox, kMaxResizeBox, RM_ZOOM, 0), nullptr);
    // The largest box is accepted.
    std::unique_ptr<CkrImage> big(ResizeImage(image.get(), kMaxResizeBox, 10, RM_FIT, 0));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->height, 10);
}

class LoadResized : public kr_test::temp_folder_test {};

TEST_F(LoadResized, LoadsThenFitsOrKeepsAPictureCloseToTheBox) {
    auto gray = kr_test::solid(PF_GRAY8, 400, 300, 90);
    const std::string path = tmp.file("picture.png");
    ASSERT_TRUE(SaveImageByFormat(gray.get(), path, IFF_PNG));

    std::unique_ptr<CkrImage> fitted(LoadImageResized(path, 100, 100, RM_FIT, 0));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->width, 100);
    EXPECT_EQ(fitted->height, 75);
    EXPECT_EQ(fitted->GetPixelFormat(), PF_COLOR8);
    EXPECT_TRUE(is_colour(*fitted, 50, 40, 90, 90, 90));

    std::unique_ptr<CkrImage> framed(LoadImageResized(path, 100, 100, RM_FRAME, 1.2));  // ratio 12
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->height, 100);

    // 400 x 300 into 380 x 280: ratio 1, not above 1.2: the picture as loaded.
    std::unique_ptr<CkrImage> kept(LoadImageResized(path, 380, 280, RM_FIT, 1.2));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width, 400);
    EXPECT_EQ(kept->GetPixelFormat(), PF_GRAY8);

    EXPECT_EQ(LoadImageResized(tmp.file("missing.png"), 100, 100, RM_FIT, 0), nullptr);
    EXPECT_EQ(LoadImageResized(path, 0, 100, RM_FIT, 0), nullptr);
    EXPECT_EQ(LoadImageResized(path, 100000, 100000, RM_FIT, 1.2), nullptr);
}

}  // namespace
