// The format loaders, on pictures written with the picture libraries
// themselves or built byte by byte.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/CkrLoaderJPEG.h"
#include "tests/imaging/picture_files.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::bytes;

using image_ptr = std::unique_ptr<CkrImage>;

// Loads through CkrImageLoader with the given background colour and keep_alpha setting, passing
// false as the second Load argument and max_side as the third. The result is owned by the returned
// pointer, null when loading fails.
image_ptr load(const std::string& path, bool keep_alpha = false, std::uint32_t background = 0, int max_side = 0) {
    CkrImageLoader loader(background);
    loader.keep_alpha = keep_alpha;
    return image_ptr(loader.Load(path, false, max_side));
}

// Reads only the header, with a loader whose background is 0.
CkrImageHeader header(const std::string& path) { return CkrImageLoader(0).ReadHeader(path); }

// Pixel (x, y) of an 8-bit image as blue, green, red(, alpha) samples.
const unsigned char* px(const CkrImage& image, int x, int y) {
    // Rows come from GetRows, which is indexed top-down, and the column offset is x * channels *
    // bytes per sample. This also serves 16-bit images through px16.
    return image.GetRows()[y] + std::size_t(x) * image.GetChannels() * image.GetBytesPerSample();
}
const unsigned short* px16(const CkrImage& image, int x, int y) {
    return reinterpret_cast<const unsigned short*>(px(image, x, y));
}

// Samples are in memory order blue, green, red, so p[2] is red.
void expect_near_bgr(const unsigned char* p, int r, int g, int b, int tolerance, const std::string& what) {
    EXPECT_NEAR(p[2], r, tolerance) << what << " red";
    EXPECT_NEAR(p[1], g, tolerance) << what << " green";
    EXPECT_NEAR(p[0], b, tolerance) << what << " blue";
}

// A 16 x 16 RGB picture of four flat quadrants: red, green, blue, white.
bytes quadrants(int width, int height) {
    // Builds width * height RGB triples in file order, red then green then blue, split at width /
    // 2 and height / 2. The top left is red, the top right green, the bottom left blue and the
    // bottom right white.
    bytes rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            if (!right && !bottom)
                rgb.insert(rgb.end(), {255, 0, 0});
            else if (right && !bottom)
                rgb.insert(rgb.end(), {0, 255, 0});
            else if (!right)
                rgb.insert(rgb.end(), {0, 0, 255});
            else
                rgb.insert(rgb.end(), {255, 255, 255});
        }
    }
    return rgb;
}

// tmp.file(name) gives a path inside the fixture's temporary folder.
class JpegLoader : public kr_test::temp_folder_test {};

TEST_F(JpegLoader, ColourPictureComesInBlueGreenRedOrder) {
    const std::string path = tmp.file("q.jpg");
    kr_test::write_jpeg(path, 16, 16, 3, quadrants(16, 16));
    image_ptr image = load(path);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8);
    EXPECT_EQ(image->file_format, IFF_JPEG);
    EXPECT_EQ(image->width, 16);
    // JPEG is lossy, so samples are taken well inside each 8-pixel quadrant, away from the edges,
    // and allowed a tolerance of 12.
    expect_near_bgr(px(*image, 2, 2), 255, 0, 0, 12, "top left");
    expect_near_bgr(px(*image, 13, 2), 0, 255, 0, 12, "top right");
    expect_near_bgr(px(*image, 2, 13), 0, 0, 255, 12, "bottom left");
    expect_near_bgr(px(*image, 13, 13), 255, 255, 255, 12, "bottom right");
    // The header reports the same size and pixel format as the decoded picture.
    const CkrImageHeader h = header(path);
    EXPECT_EQ(h.width, 16);
    EXPECT_EQ(h.height, 16);
    EXPECT_EQ(h.file_format, IFF_JPEG);
    EXPECT_EQ(h.pixel_format, PF_COLOR8);
}

TEST_F(JpegLoader, GrayAndCmykPictures) {
    const std::string gray = tmp.file("g.jpg");
    // An 8 x 8 single-component picture of gray 100, read back within 2.
    kr_test::write_jpeg(gray, 8, 8, 1, bytes(64, 100));
    image_ptr g = load(gray);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->GetPixelFormat(), PF_GRAY8);
    EXPECT_NEAR(px(*g, 3, 3)[0], 100, 2);
    EXPECT_EQ(header(gray).pixel_format, PF_GRAY8);

    // Red in inverted (Adobe) CMYK: no cyan and black ink, full magenta and yellow.
    const std::string cmyk = tmp.file("c.jpg");
    bytes ink;
    for (int i = 0; i < 64; ++i) ink.insert(ink.end(), {255, 0, 0, 255});
    kr_test::write_jpeg(cmyk, 8, 8, 4, ink);
    image_ptr c = load(cmyk);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetPixelFormat(), PF_COLOR8);
    // The four-component input is returned as three-channel colour, within 8 of pure red.
    expect_near_bgr(px(*c, 4, 4), 255, 0, 0, 8, "cmyk red");
}

TEST(JpegScale, PowerOfTwoNearestToTheWidthRatio) {
    struct scale_case {
        int width, height, max_side, denominator;
    };
    const scale_case cases[] = {
        {4000, 3000, 512, 8},  // 7.8 -> 8: 500 x 375
        {4000, 2998, 512, 1},  // height not a multiple of 8
        {3000, 4000, 512, 4},  // portrait: the width alone decides (5.86 -> 4)
        {4000, 3000, 0, 1},   {4000, 3000, 4000, 1}, {4000, 3000, 6000, 1},
        {1024, 768, 512, 2},  {1024, 768, 300, 4},  // 3.41 -> 4
        {1200, 800, 400, 2},                        // 3.0: 2 and 4 are equally near, the smaller stays
    };
    for (const auto& c : cases) {
        // ScaleDenominator is called without a loader. A max side of 0, or one at least the width,
        // gives 1. The cases in the table also show that only the width ratio picks the power of
        // two.
        EXPECT_EQ(CkrLoaderJPEG::ScaleDenominator(c.width, c.height, c.max_side), c.denominator)
            << c.width << "x" << c.height << " max " << c.max_side;
    }
}

TEST_F(JpegLoader, MaximumSideDecodesAtReducedSizeButHeaderIsFull) {
    const std::string path = tmp.file("big.jpg");
    kr_test::write_jpeg(path, 800, 600, 3, quadrants(800, 600), 80);
    // 800 / 100 = 8, so the picture is decoded at 1/8: 100 x 75. Since 600 is a multiple of 8, the
    // reduction is allowed.
    image_ptr image = load(path, false, 0, 100);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 100);
    EXPECT_EQ(image->height, 75);
    expect_near_bgr(px(*image, 10, 10), 255, 0, 0, 16, "scaled top left");
    // With true as the second Load argument, the result is also 100 wide.
    image_ptr fast(CkrImageLoader(0).Load(path, true, 100));
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->width, 100);
    // The header keeps the stored 800 x 600 although the decode was reduced.
    const CkrImageHeader h = header(path);
    EXPECT_EQ(h.width, 800);
    EXPECT_EQ(h.height, 600);
}

TEST_F(JpegLoader, ProgressivePictureDecodes) {
    const std::string path = tmp.file("p.jpg");
    kr_test::write_jpeg(path, 64, 48, 3, quadrants(64, 48), 90, true);
    // 64 / 16 = 4, so the 64 x 48 picture decodes at 16 x 12.
    image_ptr image = load(path, false, 0, 16);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 16);
    EXPECT_EQ(image->height, 12);
}

TEST_F(JpegLoader, SetCancelFlagStopsTheLoad) {
    const std::string path = tmp.file("c.jpg");
    kr_test::write_jpeg(path, 64, 64, 3, quadrants(64, 64));
    CkrLoaderJPEG loader;
    // While cancel is set, Load returns null. The flag stays on the loader object, and the test
    // clears it before loading again with the same loader.
    loader.cancel = true;
    EXPECT_EQ(loader.Load(path, false, 0), nullptr);
    loader.cancel = false;
    image_ptr image(loader.Load(path, false, 0));
    EXPECT_TRUE(image);
}

class PngLoader : public kr_test::temp_folder_test {};

TEST_F(PngLoader, ColourAndSixteenBitSamplesAreExact) {
    kr_test::png_spec rgb;
    rgb.width = 2;
    rgb.height = 1;
    // File samples are red, green, blue: 10, 20, 30 come back as blue 30, green 20, red 10.
    rgb.data = {10, 20, 30, 200, 150, 100};
    kr_test::write_png(tmp.file("rgb.png"), rgb);
    image_ptr image = load(tmp.file("rgb.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8);
    EXPECT_EQ(image->file_format, IFF_PNG);
    const unsigned char* p = px(*image, 0, 0);
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(px(*image, 1, 0)[2], 200);

    kr_test::png_spec wide;
    wide.width = 1;
    wide.height = 2;
    wide.colour_type = PNG_COLOR_TYPE_RGB;
    wide.depth = 16;
    // PNG stores 16-bit samples high byte first: 0x12 0x34 becomes red 0x1234. The second pixel is
    // red 0xFFFF, green 0x0001 and blue 0x8000.
    wide.data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00};
    kr_test::write_png(tmp.file("wide.png"), wide);
    image = load(tmp.file("wide.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR16);
    EXPECT_EQ(px16(*image, 0, 0)[2], 0x1234);
    EXPECT_EQ(px16(*image, 0, 0)[1], 0x5678);
    EXPECT_EQ(px16(*image, 0, 0)[0], 0x9ABC);
    EXPECT_EQ(px16(*image, 0, 1)[2], 0xFFFF);
    EXPECT_EQ(px16(*image, 0, 1)[0], 0x8000);

    kr_test::png_spec gray16;
    gray16.width = 2;
    gray16.height = 1;
    gray16.colour_type = PNG_COLOR_TYPE_GRAY;
    gray16.depth = 16;
    // Two big-endian 16-bit gray samples, 0xABCD and 0x0007.
    gray16.data = {0xAB, 0xCD, 0x00, 0x07};
    kr_test::write_png(tmp.file("g16.png"), gray16);
    image = load(tmp.file("g16.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_GRAY16);
    EXPECT_EQ(px16(*image, 0, 0)[0], 0xABCD);
    EXPECT_EQ(px16(*image, 1, 0)[0], 0x0007);
}

TEST_F(PngLoader, AlphaIsKeptOrComposedOverBackground) {
    kr_test::png_spec s;
    s.width = 2;
    s.height = 1;
    s.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    // Two RGBA pixels: (200, 100, 50) at alpha 128, and (10, 20, 30) at alpha 0.
    s.data = {200, 100, 50, 128, 10, 20, 30, 0};
    const std::string plain = tmp.file("a.png");
    kr_test::write_png(plain, s);
    s.has_background = true;
    s.background[0] = 255;
    s.background[1] = 255;
    s.background[2] = 255;
    const std::string with_bkgd = tmp.file("bkgd.png");
    kr_test::write_png(with_bkgd, s);

    // With keep_alpha, the four channels come back as blue, green, red, alpha, and the header also
    // reports PF_ALPHA8.
    image_ptr kept = load(plain, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetPixelFormat(), PF_ALPHA8);
    const unsigned char* k = px(*kept, 0, 0);
    EXPECT_EQ(k[0], 50);
    EXPECT_EQ(k[1], 100);
    EXPECT_EQ(k[2], 200);
    EXPECT_EQ(k[3], 128);
    EXPECT_EQ(header(plain).pixel_format, PF_ALPHA8);

    image_ptr over_black = load(plain);
    ASSERT_TRUE(over_black);
    EXPECT_EQ(over_black->GetPixelFormat(), PF_COLOR8);
    // Over the loader's black background, 200 * 128 / 255 is about 100, 100 becomes 50 and 50
    // becomes 25, within 2.
    expect_near_bgr(px(*over_black, 0, 0), 100, 50, 25, 2, "half alpha over black");
    expect_near_bgr(px(*over_black, 1, 0), 0, 0, 0, 0, "transparent over black");

    // The background colour word has red in its third byte, so 0xFF0000 is red and the transparent
    // pixel shows pure red.
    image_ptr over_red = load(plain, false, 0xFF0000);
    ASSERT_TRUE(over_red);
    expect_near_bgr(px(*over_red, 1, 0), 255, 0, 0, 0, "transparent over the loader's colour");

    // The file's own white background is used although the loader's colour is 0. Half alpha over
    // white gives 200 * 128 / 255 + 255 * 127 / 255 ≈ 227, and likewise 177 and 152.
    image_ptr over_white = load(with_bkgd);
    ASSERT_TRUE(over_white);
    expect_near_bgr(px(*over_white, 1, 0), 255, 255, 255, 0, "transparent over bKGD");
    expect_near_bgr(px(*over_white, 0, 0), 227, 177, 152, 2, "half alpha over bKGD");
}

TEST_F(PngLoader, GrayWithAlphaLosesAlphaEvenWhenKept) {
    kr_test::png_spec s;
    s.width = 1;
    s.height = 1;
    s.colour_type = PNG_COLOR_TYPE_GRAY_ALPHA;
    s.data = {90, 0};
    kr_test::write_png(tmp.file("ga.png"), s);
    image_ptr image = load(tmp.file("ga.png"), true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_GRAY8);
    // The sample stays 90 although its alpha is 0, so the alpha was dropped rather than composed.
    EXPECT_EQ(px(*image, 0, 0)[0], 90);
}

TEST_F(PngLoader, PalettesBecomeColour) {
    kr_test::png_spec s;
    s.width = 3;
    s.height = 1;
    s.colour_type = PNG_COLOR_TYPE_PALETTE;
    for (int depth : {8, 4, 2, 1}) {
        s.depth = depth;
        // Entries are red, dark green and (1, 2, 3). At depth 1 only the first two fit, so the
        // highest index used is 1.
        s.palette = {255, 0, 0, 0, 128, 0, 1, 2, 3};
        if (depth == 1) s.palette.resize(6);
        const int last = depth == 1 ? 1 : 2;
        const int indices[3] = {last, 0, 1};
        unsigned bits = 0;
        int used = 0;
        s.data.clear();
        for (int i : indices) {
            // Indices are packed from the high bit. At depth 2, {2, 0, 1} gives 100001, which
            // padding turns into 10000100 = 132.
            bits = (bits << depth) | unsigned(i);
            used += depth;
        }
        // Pads the row to a whole byte with zero bits on the right.
        while (used % 8) {
            bits <<= 1;
            ++used;
        }
        // Emits the packed bits high byte first. At depth 8 the row is just the three bytes 2, 0,
        // 1.
        for (int shift = used - 8; shift >= 0; shift -= 8) s.data.push_back(std::uint8_t(bits >> shift));
        const std::string path = tmp.file("p" + std::to_string(depth) + ".png");
        kr_test::write_png(path, s);
        image_ptr image = load(path);
        ASSERT_TRUE(image) << depth;
        EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8) << depth;
        // Pixel 0 holds index `last`: entry (1, 2, 3) at depths 8, 4 and 2, or entry 1, dark
        // green, at depth 1.
        expect_near_bgr(px(*image, 0, 0), last == 2 ? 1 : 0, last == 2 ? 2 : 128, last == 2 ? 3 : 0, 0,
                        "depth " + std::to_string(depth));
        expect_near_bgr(px(*image, 1, 0), 255, 0, 0, 0, "depth " + std::to_string(depth));
        expect_near_bgr(px(*image, 2, 0), 0, 128, 0, 0, "depth " + std::to_string(depth));
        EXPECT_EQ(header(path).pixel_format, PF_COLOR8);
    }
}

TEST_F(PngLoader, PaletteTransparencyIsComposedOverBlack) {
    kr_test::png_spec s;
    s.width = 2;
    s.height = 1;
    s.colour_type = PNG_COLOR_TYPE_PALETTE;
    s.palette = {255, 255, 255, 0, 0, 255};
    // Entry 0, white, is fully transparent; entry 1, blue, is opaque.
    s.trns = {0, 255};
    s.data = {0, 1};
    kr_test::write_png(tmp.file("t.png"), s);
    image_ptr image = load(tmp.file("t.png"));
    ASSERT_TRUE(image);
    // The transparent white entry is composed over the loader's black background.
    expect_near_bgr(px(*image, 0, 0), 0, 0, 0, 0, "transparent entry");
    expect_near_bgr(px(*image, 1, 0), 0, 0, 255, 0, "opaque entry");

    // With a bKGD entry (index 1, blue) the transparent pixel shows it.
    s.has_background = true;
    // A palette picture's background is stored as an index; index 1 is blue.
    s.background[0] = 1;
    kr_test::write_png(tmp.file("tb.png"), s);
    image = load(tmp.file("tb.png"));
    ASSERT_TRUE(image);
    expect_near_bgr(px(*image, 0, 0), 0, 0, 255, 0, "transparent entry over bKGD");
    // Kept alpha: palettes stay plain colour (their transparency is not kept).
    image = load(tmp.file("tb.png"), true);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8);
    // With keep_alpha, the raw white entry comes back, neither composed nor carrying alpha.
    expect_near_bgr(px(*image, 0, 0), 255, 255, 255, 0, "raw palette entry");
}

TEST_F(PngLoader, LowDepthGrayIsExpandedAndItsHeaderIsReported) {
    kr_test::png_spec s;
    s.width = 4;
    s.height = 1;
    s.colour_type = PNG_COLOR_TYPE_GRAY;
    for (int depth : {1, 2, 4}) {
        s.depth = depth;
        // Values 0, max, 0, max packed from the high bit.
        const unsigned max = (1u << depth) - 1;
        unsigned bits = 0;
        // Builds 0, max, 0, max, with max being 1, 3 or 15 for depths 1, 2 and 4.
        for (int i = 0; i < 4; ++i) bits = (bits << depth) | ((i % 2) ? max : 0);
        const int used = 4 * depth;
        s.data.clear();
        // Depths 1 and 2 use 4 or 8 bits and fit one byte, shifted to its high end. Depth 4 needs
        // 16 bits, split into the two bytes 0x0F 0x0F.
        if (used <= 8)
            s.data.push_back(std::uint8_t(bits << (8 - used)));
        else
            s.data = {std::uint8_t(bits >> 8), std::uint8_t(bits)};
        const std::string path = tmp.file("g" + std::to_string(depth) + ".png");
        kr_test::write_png(path, s);
        const CkrImageHeader h = header(path);
        EXPECT_EQ(h.width, 4) << depth;
        EXPECT_EQ(h.height, 1) << depth;
        EXPECT_EQ(h.file_format, IFF_PNG) << depth;
        // Low-depth gray is reported and loaded as 8-bit gray, with the depth's maximum stretched
        // to 255.
        EXPECT_EQ(h.pixel_format, PF_GRAY8) << depth;
        image_ptr image = load(path);
        ASSERT_TRUE(image) << depth;
        EXPECT_EQ(image->GetPixelFormat(), PF_GRAY8);
        EXPECT_EQ(px(*image, 0, 0)[0], 0) << depth;
        EXPECT_EQ(px(*image, 1, 0)[0], 255) << depth;
        EXPECT_EQ(px(*image, 3, 0)[0], 255) << depth;
    }
}

TEST_F(PngLoader, InterlacedPictureMatchesPlainOne) {
    kr_test::png_spec s;
    s.width = 13;
    s.height = 11;
    // Bytes of i * 37, wrapped to 8 bits, give the 13 x 11 picture uneven content on every row.
    for (int i = 0; i < 13 * 11 * 3; ++i) s.data.push_back(std::uint8_t(i * 37));
    kr_test::write_png(tmp.file("plain.png"), s);
    s.interlace = true;
    kr_test::write_png(tmp.file("adam7.png"), s);
    image_ptr plain = load(tmp.file("plain.png"));
    image_ptr adam7 = load(tmp.file("adam7.png"));
    ASSERT_TRUE(plain);
    ASSERT_TRUE(adam7);
    // 39 bytes is 13 pixels * 3, leaving out the row padding.
    for (int y = 0; y < 11; ++y) EXPECT_EQ(0, std::memcmp(plain->GetRows()[y], adam7->GetRows()[y], 39)) << y;
}

class TiffLoader : public kr_test::temp_folder_test {};

TEST_F(TiffLoader, ContiguousSeparateAndPaletteDecodeIdentically) {
    // A 3 x 2 picture of six colours.
    const std::uint8_t colours[6][3] = {{255, 0, 0},  {0, 255, 0}, {0, 0, 255},
                                        {9, 99, 199}, {0, 0, 0},   {255, 255, 255}};
    kr_test::tiff_spec contiguous;
    contiguous.width = 3;
    contiguous.height = 2;
    for (auto& c : colours) contiguous.data.insert(contiguous.data.end(), c, c + 3);
    kr_test::tiff_spec separate = contiguous;
    separate.planar = PLANARCONFIG_SEPARATE;
    separate.data.clear();
    // Separate planes store all red samples, then all green, then all blue.
    for (int plane = 0; plane < 3; ++plane)
        for (auto& c : colours) separate.data.push_back(c[plane]);
    kr_test::tiff_spec palette = contiguous;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.data = {0, 1, 2, 3, 4, 5};
    // The maps get 256 entries, one per 8-bit index; only the first six are filled with the
    // colours.
    palette.map_red.assign(256, 0);
    palette.map_green.assign(256, 0);
    palette.map_blue.assign(256, 0);
    for (int i = 0; i < 6; ++i) {
        palette.map_red[i] = colours[i][0];
        palette.map_green[i] = colours[i][1];
        palette.map_blue[i] = colours[i][2];
    }
    kr_test::tiff_spec lzw = contiguous;
    lzw.compression = COMPRESSION_LZW;

    const std::pair<const char*, kr_test::tiff_spec*> files[] = {
        {"contiguous.tif", &contiguous}, {"separate.tif", &separate}, {"palette.tif", &palette}, {"lzw.tif", &lzw}};
    // Each encoding must give the same six colours with tolerance 0, and the same header.
    for (const auto& [name, spec] : files) {
        kr_test::write_tiff(tmp.file(name), *spec);
        image_ptr image = load(tmp.file(name));
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8) << name;
        EXPECT_EQ(image->file_format, IFF_TIFF) << name;
        for (int i = 0; i < 6; ++i) {
            expect_near_bgr(px(*image, i % 3, i / 3), colours[i][0], colours[i][1], colours[i][2], 0,
                            std::string(name) + " pixel " + std::to_string(i));
        }
        const CkrImageHeader h = header(tmp.file(name));
        EXPECT_EQ(h.width, 3);
        EXPECT_EQ(h.height, 2);
        EXPECT_EQ(h.pixel_format, PF_COLOR8) << name;
        EXPECT_EQ(h.file_format, IFF_TIFF);
    }
}

// With map values 0xFFFF and 0x1234, the result is 16-bit colour carrying those values unchanged,
// and the header says so too.
TEST_F(TiffLoader, SixteenBitPaletteGivesSixteenBitColour) {
    kr_test::tiff_spec s;
    s.width = 2;
    s.height = 1;
    s.samples = 1;
    s.photometric = PHOTOMETRIC_PALETTE;
    s.data = {0, 1};
    s.map_red.assign(256, 0);
    s.map_green.assign(256, 0);
    s.map_blue.assign(256, 0);
    s.map_red[0] = 0xFFFF;
    s.map_blue[1] = 0x1234;
    kr_test::write_tiff(tmp.file("p16.tif"), s);
    image_ptr image = load(tmp.file("p16.tif"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR16);
    EXPECT_EQ(px16(*image, 0, 0)[2], 0xFFFF);
    EXPECT_EQ(px16(*image, 1, 0)[0], 0x1234);
    EXPECT_EQ(header(tmp.file("p16.tif")).pixel_format, PF_COLOR16);
}

TEST_F(TiffLoader, GrayAlphaAndSixteenBitPictures) {
    kr_test::tiff_spec white_is_zero;
    white_is_zero.width = 2;
    white_is_zero.height = 1;
    white_is_zero.samples = 1;
    // With zero meaning white, samples are inverted: 0 becomes 255 and 200 becomes 55.
    white_is_zero.photometric = PHOTOMETRIC_MINISWHITE;
    white_is_zero.data = {0, 200};
    kr_test::write_tiff(tmp.file("w.tif"), white_is_zero);
    image_ptr image = load(tmp.file("w.tif"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_GRAY8);
    EXPECT_EQ(px(*image, 0, 0)[0], 255);
    EXPECT_EQ(px(*image, 1, 0)[0], 55);

    kr_test::tiff_spec gray16 = white_is_zero;
    gray16.photometric = PHOTOMETRIC_MINISBLACK;
    gray16.bits = 16;
    const std::uint16_t samples[2] = {0x1234, 0xFEDC};
    // The two 16-bit samples are copied as raw bytes in the host's byte order.
    gray16.data.assign(reinterpret_cast<const std::uint8_t*>(samples),
                       reinterpret_cast<const std::uint8_t*>(samples) + 4);
    kr_test::write_tiff(tmp.file("g16.tif"), gray16);
    image = load(tmp.file("g16.tif"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_GRAY16);
    EXPECT_EQ(px16(*image, 0, 0)[0], 0x1234);
    EXPECT_EQ(px16(*image, 1, 0)[0], 0xFEDC);

    kr_test::tiff_spec rgba;
    rgba.width = 1;
    rgba.height = 1;
    rgba.samples = 4;
    // With a fourth sample marked as alpha, RGBA 10, 20, 30, 40 comes back as blue 30, green 20,
    // red 10 and alpha 40.
    rgba.alpha = true;
    rgba.data = {10, 20, 30, 40};
    kr_test::write_tiff(tmp.file("a.tif"), rgba);
    image = load(tmp.file("a.tif"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_ALPHA8);
    const unsigned char* p = px(*image, 0, 0);
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 40);
}

TEST_F(TiffLoader, CmykAndYcbcrAreRefused) {
    kr_test::tiff_spec cmyk;
    cmyk.width = 2;
    cmyk.height = 2;
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.data.assign(16, 7);
    kr_test::write_tiff(tmp.file("cmyk.tif"), cmyk);
    // Load returns null, and the header read gives width 0 and file format 0 for the same file.
    EXPECT_FALSE(load(tmp.file("cmyk.tif")));
    const CkrImageHeader h = header(tmp.file("cmyk.tif"));
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.file_format, 0);

    kr_test::tiff_spec ycbcr = cmyk;
    ycbcr.samples = 3;
    ycbcr.photometric = PHOTOMETRIC_YCBCR;
    ycbcr.data.assign(12, 7);
    kr_test::write_tiff(tmp.file("ycbcr.tif"), ycbcr);
    EXPECT_FALSE(load(tmp.file("ycbcr.tif")));
}

class BmpLoader : public kr_test::temp_folder_test {};

TEST_F(BmpLoader, OneBitRowsDecodeEveryPixelWhiteForSetBits) {
    // 13 pixels: bits 1010 1010 1010 1 in the top row, all clear in the bottom one.
    // The colour table says black for 1 and white for 0: it is not used.
    const std::string file = kr_test::bmp_file(13, 2, 1, {255, 255, 255, 0, 0, 0}, {{0x00, 0x00}, {0xAA, 0xA8}});
    kr_test::write_file(tmp.file("one.bmp"), file);
    image_ptr image = load(tmp.file("one.bmp"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_GRAY8);
    EXPECT_EQ(image->file_format, IFF_BMP);
    for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(px(*image, x, 0)[0], x % 2 == 0 ? 255 : 0) << x;
        EXPECT_EQ(px(*image, x, 1)[0], 0) << x;
    }
}

TEST_F(BmpLoader, PaletteAndTrueColourDepths) {
    // Bottom row first in the file.
    std::vector<std::uint8_t> table = {10, 20, 30, 40, 50, 60};
    // At 4 bits the bottom row 0x10 0x00 holds indices 1, 0, 0, and the top row 0x01 0x10 holds 0,
    // 1, 1. Table entries are read as blue, green, red, so entry 0 (10, 20, 30) is red 30, green
    // 20, blue 10.
    const std::string four = kr_test::bmp_file(3, 2, 4, table, {{0x10, 0x00}, {0x01, 0x10}});
    const std::string eight = kr_test::bmp_file(3, 2, 8, table, {{1, 0, 0}, {0, 1, 1}});
    kr_test::write_file(tmp.file("4.bmp"), four);
    kr_test::write_file(tmp.file("8.bmp"), eight);
    for (const char* name : {"4.bmp", "8.bmp"}) {
        image_ptr image = load(tmp.file(name));
        ASSERT_TRUE(image) << name;
        EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8);
        // Top row (last in the file): 0, 1, 1 -> entries 0, 1, 1.
        expect_near_bgr(px(*image, 0, 0), 30, 20, 10, 0, name);
        expect_near_bgr(px(*image, 1, 0), 60, 50, 40, 0, name);
        // Bottom row: 1, 0, 0.
        expect_near_bgr(px(*image, 0, 1), 60, 50, 40, 0, name);
        expect_near_bgr(px(*image, 2, 1), 30, 20, 10, 0, name);
    }

    const std::string rgb = kr_test::bmp_file(2, 2, 24, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    kr_test::write_file(tmp.file("24.bmp"), rgb);
    image_ptr image = load(tmp.file("24.bmp"));
    ASSERT_TRUE(image);
    // The top row is the file's second row, so its first pixel's blue is 7. Pixel (1, 1) of the
    // bottom row has bytes 4, 5, 6, so its red is 6.
    EXPECT_EQ(px(*image, 0, 0)[0], 7);  // the file's last row is the top row
    EXPECT_EQ(px(*image, 1, 1)[2], 6);

    const std::string alpha = kr_test::bmp_file(1, 1, 32, {}, {{1, 2, 3, 4}});
    kr_test::write_file(tmp.file("32.bmp"), alpha);
    image = load(tmp.file("32.bmp"));
    ASSERT_TRUE(image);
    // At 32 bits the fourth byte of each pixel is kept as alpha.
    EXPECT_EQ(image->GetPixelFormat(), PF_ALPHA8);
    EXPECT_EQ(px(*image, 0, 0)[3], 4);
    const CkrImageHeader h = header(tmp.file("32.bmp"));
    EXPECT_EQ(h.pixel_format, PF_ALPHA8);
    EXPECT_EQ(h.file_format, IFF_BMP);
}

TEST_F(BmpLoader, CompressedSixteenBitAndHostileHeadersAreRefused) {
    const std::string good = kr_test::bmp_file(2, 2, 24, {}, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}});
    // Writes `value` little-endian into `size` bytes at `offset`. The offsets follow the standard
    // BMP headers: 10 is the pixel data offset, 18 the width, 22 the height, 28 the bits per pixel
    // and 30 the compression.
    auto patched = [&](std::size_t offset, std::uint32_t value, int size) {
        std::string s = good;
        for (int i = 0; i < size; ++i) s[offset + i] = char((value >> (8 * i)) & 0xFF);
        return s;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"rle8", patched(30, 1, 4)},
        {"rle4", patched(30, 2, 4)},
        {"sixteen bits", patched(28, 16, 2)},
        {"huge width", patched(18, 0x7FFFFFFF, 4)},
        {"huge height", patched(22, 0x40000000, 4)},
        {"width beyond the memory limit", patched(18, 60000, 4).replace(22, 4, std::string("\x60\xEA\x00\x00", 4))},
        {"negative height", patched(22, std::uint32_t(-2), 4)},
        {"zero width", patched(18, 0, 4)},
        {"data offset past the end", patched(10, 0x7FFFFFF0, 4)},
        {"truncated pixels", good.substr(0, good.size() - 3)},
        {"headers only", good.substr(0, 54)},
        {"short header", good.substr(0, 20)},
    };
    for (const auto& [name, content] : cases) {
        kr_test::write_file(tmp.file("bad.bmp"), content);
        EXPECT_FALSE(load(tmp.file("bad.bmp"))) << name;
    }
    // Reading the header alone must also give width 0 for every case whose header fields are bad.
    for (const auto& [name, content] : cases) {
        if (std::string(name) == "truncated pixels" || std::string(name) == "headers only" ||
            std::string(name) == "data offset past the end") {
            continue;  // the header itself is fine there
        }
        kr_test::write_file(tmp.file("bad.bmp"), content);
        EXPECT_EQ(header(tmp.file("bad.bmp")).width, 0) << name;
    }
    // A palette picture whose colour table runs past the end of the file.
    std::string short_table = kr_test::bmp_file(1, 1, 8, {1, 2, 3}, {{0}});
    // Cut to 60 bytes, the file ends inside the colour table that follows the 54 bytes of headers.
    kr_test::write_file(tmp.file("t.bmp"), short_table.substr(0, 60));
    EXPECT_FALSE(load(tmp.file("t.bmp")));
}

class GifLoader : public kr_test::temp_folder_test {};

// A 4 x 3 frame filling a 4 x 3 screen. Colour 0 is red and colour 1 is blue, and the indices run
// row by row.
kr_test::gif_spec two_colour_frame() {
    kr_test::gif_spec s;
    s.screen_width = 4;
    s.screen_height = 3;
    s.width = 4;
    s.height = 3;
    s.colours = {255, 0, 0, 0, 0, 255};
    s.indices = {0, 1, 0, 1, 1, 0, 1, 0, 0, 0, 1, 1};
    return s;
}

TEST_F(GifLoader, FirstFrameWithTransparencyOverBackground) {
    kr_test::gif_spec s = two_colour_frame();
    kr_test::write_gif(tmp.file("a.gif"), s);
    image_ptr image = load(tmp.file("a.gif"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetPixelFormat(), PF_COLOR8);
    EXPECT_EQ(image->file_format, IFF_GIF);
    for (int i = 0; i < 12; ++i) {
        const bool red = s.indices[i] == 0;
        // Index i is pixel (i % 4, i / 4): index 0 is red, 1 is blue.
        expect_near_bgr(px(*image, i % 4, i / 4), red ? 255 : 0, 0, red ? 0 : 255, 0, "pixel " + std::to_string(i));
    }
    s.transparent = 1;
    kr_test::write_gif(tmp.file("t.gif"), s);
    // Index 1 is made transparent, so the pixel (1, 0) that uses it shows the loader's green
    // background.
    image = load(tmp.file("t.gif"), false, 0x00FF00);
    ASSERT_TRUE(image);
    expect_near_bgr(px(*image, 1, 0), 0, 255, 0, 0, "transparent shows the background");
    expect_near_bgr(px(*image, 0, 0), 255, 0, 0, 0, "opaque");
    const CkrImageHeader h = header(tmp.file("t.gif"));
    EXPECT_EQ(h.width, 4);
    EXPECT_EQ(h.height, 3);
    EXPECT_EQ(h.pixel_format, PF_COLOR8);
    EXPECT_EQ(h.file_format, IFF_GIF);
}

TEST_F(GifLoader, FrameOffsetAndPlaceholderScreenSize) {
    kr_test::gif_spec s = two_colour_frame();
    s.screen_width = 6;
    s.screen_height = 5;
    s.left = 2;
    s.top = 1;
    kr_test::write_gif(tmp.file("offset.gif"), s);
    // The frame is placed at (2, 1) on a 6 x 5 screen. The image takes the screen's size, and
    // pixels outside the frame get the loader's white.
    image_ptr image = load(tmp.file("offset.gif"), false, 0xFFFFFF);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 6);
    EXPECT_EQ(image->height, 5);
    expect_near_bgr(px(*image, 0, 0), 255, 255, 255, 0, "outside the frame");
    expect_near_bgr(px(*image, 2, 1), 255, 0, 0, 0, "frame origin");
    expect_near_bgr(px(*image, 3, 1), 0, 0, 255, 0, "frame second pixel");

    s = two_colour_frame();
    s.screen_width = 1;
    s.screen_height = 1;
    // A 1 x 1 screen is smaller than the frame, so the header reports the frame's 4 x 3.
    kr_test::write_gif(tmp.file("one.gif"), s);
    const CkrImageHeader h = header(tmp.file("one.gif"));
    EXPECT_EQ(h.width, 4);
    EXPECT_EQ(h.height, 3);

    // The real size comes from the frame's descriptor, without decoding: a
    // tiny file that declares a large frame is not drawn to learn its size.
    std::string big("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    big += std::string("\x2C\x00\x00\x00\x00\x80\x3E\xE0\x2E\x00\x02", 12);  // 16000 x 12000
    kr_test::write_file(tmp.file("big.gif"), big);
    // The header reads 16000 x 12000 from a file of only 25 bytes.
    const CkrImageHeader b = header(tmp.file("big.gif"));
    EXPECT_EQ(b.width, 16000);
    EXPECT_EQ(b.height, 12000);
}

TEST_F(GifLoader, InterlacedFrameIsDeinterlaced) {
    kr_test::gif_spec s;
    s.screen_width = s.width = 3;
    s.screen_height = s.height = 11;
    s.colours = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    s.colours.resize(16 * 3);
    // Entry i has red i * 10 and row y uses index y, so row y should read red y * 10. The 11 rows
    // leave each of the four GIF interlace passes at least one row.
    for (int i = 0; i < 16; ++i) s.colours[i * 3] = std::uint8_t(i * 10);
    for (int y = 0; y < 11; ++y) s.indices.insert(s.indices.end(), 3, std::uint8_t(y));
    s.interlace = true;
    kr_test::write_gif(tmp.file("i.gif"), s);
    image_ptr image = load(tmp.file("i.gif"));
    ASSERT_TRUE(image);
    for (int y = 0; y < 11; ++y) EXPECT_EQ(px(*image, 1, y)[2], y * 10) << y;
}

}  // namespace
