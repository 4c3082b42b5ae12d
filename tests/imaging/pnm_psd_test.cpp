// PNM and PSD pictures built byte by byte, read through the loader front end.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "imaging/CkrLoaderPNM.h"
#include "imaging/CkrLoaderPSD.h"
#include "tests/imaging/picture_files.h"
#include "tests/imaging/pixel_access.h"
#include "tests/support/temp_folder.h"

namespace {

using image_ptr = std::unique_ptr<CkrImage>;

// This is big-endian, the order PSD uses for numbers: be16(0x1234) gives the bytes 12 34, and only
// the low 16 bits of v are used.
std::string be16(unsigned v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }
// The high half goes first, so be32(0x00010002) gives 00 01 00 02.
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
// Each int becomes one byte from its low 8 bits, so 0xFD and 253 give the same byte.
std::string raw_bytes(const std::vector<int>& values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

// What a picture should give: its header and, for a picture that loads, every
// sample from the top row down in the image's order (blue, green, red, alpha).
// An empty sample list means Load gives null.
struct expected {
    int width = 0;
    int height = 0;
    int file_format = 0;
    int pixel_format = 0;
    // Holds width * height * channels values, and check asserts that count before comparing.
    std::vector<int> samples;
};

// An unrecognised file reads as this all-zero header, as the recognition test below expects.
bool is_zero(const CkrImageHeader& h) {
    return h.width == 0 && h.height == 0 && h.file_format == 0 && h.pixel_format == 0;
}

// PackBits of one span of bytes: runs of three or more equal bytes repeat,
// everything else is copied literally; no run longer than 128 bytes.
std::string packbits(const std::string& in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        // Counts the equal bytes starting at i, up to 128.
        std::size_t run = 1;
        while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
        if (run >= 3) {
            // The header 257 - run is the byte for -(run - 1), so run 3 gives 0xFE and run 128
            // gives 0x81, and the reader repeats the next byte run times.
            out += char(257 - run);
            out += in[i];
            i += run;
            continue;
        }
        // A literal stops before three equal bytes so that they can become a run. Since a run of
        // three was ruled out above, the literal always holds at least one byte. For example,
        // AABBBC encodes as 01 A A, FE B, 00 C.
        std::size_t literal = 0;
        while (i + literal < in.size() && literal < 128) {
            if (i + literal + 2 < in.size() && in[i + literal] == in[i + literal + 1] &&
                in[i + literal] == in[i + literal + 2]) {
                break;
            }
            ++literal;
        }
        // The literal header is literal - 1, which ranges from 0 to 127.
        out += char(literal - 1);
        out += in.substr(i, literal);
        i += literal;
    }
    return out;
}

struct psd_spec {
    int version = 1;
    int mode = 3;  // RGB
    int depth = 8;
    // These are unsigned 32-bit, so sizes beyond INT_MAX can be written into the header.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channel_count = -1;  // -1: planes.size()
    // The merged picture: one plane per channel in file order, samples top row first.
    std::vector<std::vector<int>> planes;
    int compression = 0;  // 0 raw, 1 PackBits row by row
    // Each is written as a 32-bit length followed by its bytes, so a reader must skip them by
    // length to reach the pixels.
    std::string colour_data, resources, layers;
    // Replaces the encoded pixel data when set (the table of row lengths is
    // still written for compression 1).
    std::string data;
    // When set, data is written in place of the encoded planes.
    bool custom_data = false;
};

std::string psd_file(const psd_spec& s) {
    const int channels = s.channel_count >= 0 ? s.channel_count : int(s.planes.size());
    // The 26-byte header holds the signature, version, six reserved zero bytes, channel count,
    // height before width, depth and colour mode.
    std::string out = "8BPS" + be16(s.version) + std::string(6, '\0') + be16(channels) + be32(s.height) +
                      be32(s.width) + be16(s.depth) + be16(s.mode);
    // With all three sections empty, their length fields sit at offsets 26, 30 and 34.
    out += be32(std::uint32_t(s.colour_data.size())) + s.colour_data;
    out += be32(std::uint32_t(s.resources.size())) + s.resources;
    out += be32(std::uint32_t(s.layers.size())) + s.layers;
    out += be16(s.compression);
    // 16-bit samples take two bytes each, high byte first.
    const int bytes = s.depth == 16 ? 2 : 1;
    std::string table, data;
    for (const auto& plane : s.planes) {
        for (std::uint32_t y = 0; y < s.height; ++y) {
            std::string row;
            for (std::uint32_t x = 0; x < s.width; ++x) {
                // Planes are row-major, with sample (x, y) at y * width + x.
                const int v = plane[y * s.width + x];
                row += bytes == 2 ? be16(v) : std::string(1, char(v));
            }
            // Compression 1 packs each row on its own and records its packed length. Every other
            // value, including 2, 3 and 0x100, writes the rows raw with no table.
            if (s.compression == 1) {
                const std::string packed = packbits(row);
                // The row lengths form one table for all channels and rows, written before any
                // pixel data.
                table += be16(unsigned(packed.size()));
                data += packed;
            } else {
                data += row;
            }
        }
    }
    // With custom data the table is zeroed, one 2-byte entry per row per channel, so 2 rows and 3
    // channels give 12 zero bytes. The hand-built run cases expect their runs to be read as one
    // stream per channel, not through the table.
    if (s.compression == 1 && s.custom_data) table = std::string(std::size_t(s.height) * channels * 2, '\0');
    // The compression value is written as given, so an unsupported value still produces a
    // well-formed header.
    return out + table + (s.custom_data ? s.data : data);
}

// Fixture with a temporary folder; tmp.write_file stores the content and returns the file's path.
class PictureFiles : public kr_test::temp_folder_test {
protected:
    // Writes the bytes to a file and checks the header and the pixels the
    // front end reads from it.
    void check(const std::string& name, const std::string& content, const expected& e) {
        // Adds the case name to every failure below, because one test runs many cases through
        // here.
        SCOPED_TRACE(name);
        const std::string path = tmp.write_file("picture", content);
        // The header is checked even for files that must not load, so a rejected picture can still
        // report its size and format.
        const CkrImageHeader h = CkrImageLoader(0).ReadHeader(path);
        EXPECT_EQ(h.width, e.width);
        EXPECT_EQ(h.height, e.height);
        EXPECT_EQ(h.file_format, e.file_format);
        EXPECT_EQ(h.pixel_format, e.pixel_format);

        // Null is expected exactly when the case lists no samples.
        image_ptr image(CkrImageLoader(0).Load(path, false, 0));
        if (e.samples.empty()) {
            EXPECT_FALSE(image);
            return;
        }
        // From here on these are ASSERTs, because a wrong format or size would make the sample
        // loop index outside the image or outside the list.
        ASSERT_TRUE(image);
        EXPECT_EQ(image->file_format, e.file_format);
        ASSERT_EQ(image->GetPixelFormat(), e.pixel_format);
        ASSERT_EQ(image->width, e.width);
        ASSERT_EQ(image->height, e.height);
        const int channels = image->GetChannels();
        // Catches case tables with a wrong sample count; a 3 x 2 colour picture needs 18.
        ASSERT_EQ(e.samples.size(), std::size_t(e.width) * e.height * channels);
        for (int y = 0; y < e.height; ++y) {
            for (int x = 0; x < e.width; ++x) {
                for (int c = 0; c < channels; ++c) {
                    // Samples follow the image's channel order, so pixel (1, 0) of a 3-wide colour
                    // picture starts at index 3.
                    EXPECT_EQ(kr_test::sample_at(*image, x, y, c),
                              e.samples[(std::size_t(y) * e.width + x) * channels + c])
                        << "pixel " << x << "," << y << " sample " << c;
                }
            }
        }
    }

    // The same PSD picture stored raw and run-length encoded.
    void check_both_ways(const std::string& name, psd_spec spec, const expected& want) {
        // The spec is a copy, so changing its compression leaves the caller's untouched, and only
        // the compression differs between the two files.
        spec.compression = 0;
        check(name + " (raw)", psd_file(spec), want);
        spec.compression = 1;
        check(name + " (run-length)", psd_file(spec), want);
    }
};

// ---------------------------------------------------------------- PNM

TEST_F(PictureFiles, PnmPicturesLoadAsStored) {
    struct pnm_case {
        const char* name;
        std::string content;
        expected want;
    };
    // P6 samples come back blue first, so red 255, 0, 0 becomes 0, 0, 255. A maximum above 255
    // selects 16 bits read big-endian: 03 FF is 1023, 01 02 is 258, and 01 00 is 256.
    const pnm_case cases[] = {
        {"P5 with a comment after the magic",
         "P5 # made by hand\n3 2\n255\n" + raw_bytes({0, 1, 2, 253, 254, 255}),
         {3, 2, IFF_PNM, PF_GRAY8, {0, 1, 2, 253, 254, 255}}},
        {"tabs, carriage returns and comments between the numbers",
         "P5\t#a\r3 #b\n\r\n2 \t255\n" + raw_bytes({9, 8, 7, 6, 5, 4}),
         {3, 2, IFF_PNM, PF_GRAY8, {9, 8, 7, 6, 5, 4}}},
        {"maximum 15 keeps the samples unscaled",
         "P5\n2 2\n15\n" + raw_bytes({0, 5, 10, 15}),
         {2, 2, IFF_PNM, PF_GRAY8, {0, 5, 10, 15}}},
        {"maximum 256 is 16-bit", "P5 1 1 256\n" + raw_bytes({1, 0}), {1, 1, IFF_PNM, PF_GRAY16, {256}}},
        {"16-bit gray, big-endian in the file",
         "P5\n2 1\n1023\n" + raw_bytes({0x03, 0xFF, 0x01, 0x02}),
         {2, 1, IFF_PNM, PF_GRAY16, {1023, 258}}},
        {"P6 8-bit turns red, green, blue into blue first",
         "P6\n2 1\n255\n" + raw_bytes({255, 0, 0, 1, 2, 3}),
         {2, 1, IFF_PNM, PF_COLOR8, {0, 0, 255, 3, 2, 1}}},
        {"P6 maximum 65535",
         "P6 1 2 65535\n" + raw_bytes({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 1, 0, 2, 0, 3}),
         {1, 2, IFF_PNM, PF_COLOR16, {0x9ABC, 0x5678, 0x1234, 3, 2, 1}}},
        {"rows of odd width (row padding)",
         "P6 3 2 255\n" + raw_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
         {3, 2, IFF_PNM, PF_COLOR8, {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}}},
        {"bytes after the last row are ignored",
         "P5 1 1 255\n" + raw_bytes({77, 1, 2, 3}),
         {1, 1, IFF_PNM, PF_GRAY8, {77}}},
    };
    for (const auto& c : cases) check(c.name, c.content, c.want);
}

TEST_F(PictureFiles, DamagedOrHostilePnmHeadersGiveNothing) {
    struct pnm_case {
        const char* name;
        std::string content;
        expected want;  // the header; these never load
    };
    // An empty expected means ReadHeader gives all zeros and Load gives null. The first three
    // cases keep a valid header but lack pixel bytes. Height 4294967297 is 2^32 + 1, which becomes
    // 1 if cut to 32 bits, and maximum 4294967296 becomes 0 the same way. The pixel memory case
    // asks for 65535 x 65535 x 6 bytes, about 25.8 GB.
    const pnm_case cases[] = {
        {"last row short", "P5 2 2 255\n" + raw_bytes({1, 2, 3}), {2, 2, IFF_PNM, PF_GRAY8, {}}},
        {"16-bit colour one byte short",
         "P6 1 1 65535\n" + raw_bytes({1, 2, 3, 4, 5}),
         {1, 1, IFF_PNM, PF_COLOR16, {}}},
        // 960 MB of pixels are within the limits but not in the file: nothing is allocated.
        {"large size without the pixels",
         "P5 60000 16000 255\n" + raw_bytes({1, 2, 3}),
         {60000, 16000, IFF_PNM, PF_GRAY8, {}}},
        {"width beyond 64 bits", "P5 99999999999999999999999 1 255\n\x01", {}},
        {"width just beyond INT_MAX", "P5 2147483648 1 255\n\x01", {}},
        {"height beyond INT_MAX", "P5 1 4294967297 255\n\x01", {}},
        {"maximum beyond INT_MAX", "P5 1 1 4294967296\n\x01\x01", {}},
        {"width beyond the side limit", "P5 65536 1 255\n" + std::string(65536, '\0'), {}},
        {"pixel memory beyond the limit", "P6 65535 65535 65535\n", {}},
        {"zero width", "P5 0 2 255\n", {}},
        {"negative width", "P5 -3 2 255\n\x01\x02\x03", {}},
        {"no maximum value", "P5 3 2\n", {}},
        {"letters for a number", "P5 abc 2 255\n", {}},
        {"comment running to the end", "P5 3 2 # no more", {}},
        {"magic alone", "P6", {}},
    };
    for (const auto& c : cases) check(c.name, c.content, c.want);
}

TEST_F(PictureFiles, OnlyRawGrayMapsAndPixmapsAreRecognised) {
    // P1 to P4, P7, a lowercase p and a lone P must each be unrecognised, with a zero header and
    // no image.
    const char* others[] = {
        "P1\n1 1\n1\n", "P2\n1 1\n255\n7\n", "P3\n1 1\n255\n1 2 3\n", "P4\n8 1\n\xFF", "P7\n", "p5 1 1 255\n\x01", "P"};
    for (const char* content : others) {
        SCOPED_TRACE(content);
        const std::string path = tmp.write_file("other", content);
        EXPECT_FALSE(CkrLoaderPNM().IsFormat(path));
        EXPECT_TRUE(is_zero(CkrImageLoader(0).ReadHeader(path)));
        EXPECT_FALSE(image_ptr(CkrImageLoader(0).Load(path, false, 0)));
    }
    // Recognition needs only P5 or P6 as the first two bytes, even when nothing follows.
    EXPECT_TRUE(CkrLoaderPNM().IsFormat(tmp.write_file("p5", "P5")));
    EXPECT_TRUE(CkrLoaderPNM().IsFormat(tmp.write_file("p6", "P6")));
}

// ---------------------------------------------------------------- PSD

TEST_F(PictureFiles, PsdMergedPictures) {
    struct psd_case {
        const char* name;
        int mode, depth, width, height;
        std::vector<std::vector<int>> planes;
        expected want;
    };
    // The three colour planes share one 3 x 2 layout, and the first pixel is pure red, so the
    // colour cases expect 0, 0, 255 for it.
    const std::vector<int> red = {255, 10, 0, 7, 200, 1};
    const std::vector<int> green = {0, 20, 255, 7, 200, 2};
    const std::vector<int> blue = {0, 30, 0, 7, 200, 3};
    // The fourth channel's values become each pixel's alpha sample in the cases that use it.
    const std::vector<int> alpha = {255, 128, 0, 0, 0, 0};
    const std::vector<int> spot = {1, 1, 1, 1, 1, 1};
    const psd_case cases[] = {
        {"gray 8-bit",
         1,
         8,
         3,
         2,
         {{0, 50, 100, 150, 200, 250}},
         {3, 2, IFF_PSD, PF_GRAY8, {0, 50, 100, 150, 200, 250}}},
        {"gray 16-bit", 1, 16, 2, 1, {{0x1234, 0xFFFF}}, {2, 1, IFF_PSD, PF_GRAY16, {0x1234, 0xFFFF}}},
        {"gray with an alpha channel is gray",
         1,
         8,
         3,
         2,
         {{9, 8, 7, 6, 5, 4}, alpha},
         {3, 2, IFF_PSD, PF_GRAY8, {9, 8, 7, 6, 5, 4}}},
        {"gray with two extra channels stays gray",
         1,
         8,
         3,
         2,
         {{9, 8, 7, 6, 5, 4}, alpha, spot},
         {3, 2, IFF_PSD, PF_GRAY8, {9, 8, 7, 6, 5, 4}}},
        {"RGB 8-bit",
         3,
         8,
         3,
         2,
         {red, green, blue},
         {3, 2, IFF_PSD, PF_COLOR8, {0, 0, 255, 30, 20, 10, 0, 255, 0, 7, 7, 7, 200, 200, 200, 3, 2, 1}}},
        {"RGB 16-bit",
         3,
         16,
         1,
         2,
         {{0x0102, 0xA0B0}, {0x0304, 0xC0D0}, {0x0506, 0xE0F0}},
         {1, 2, IFF_PSD, PF_COLOR16, {0x0506, 0x0304, 0x0102, 0xE0F0, 0xC0D0, 0xA0B0}}},
        {"RGB with a fourth channel has alpha",
         3,
         8,
         3,
         2,
         {red, green, blue, alpha},
         {3, 2, IFF_PSD, PF_ALPHA8, {0, 0, 255, 255, 30,  20,  10,  128, 0, 255, 0, 0,
                                     7, 7, 7,   0,   200, 200, 200, 0,   3, 2,   1, 0}}},
        {"RGB with a fifth channel ignores it",
         3,
         8,
         3,
         2,
         {red, green, blue, alpha, spot},
         {3, 2, IFF_PSD, PF_ALPHA8, {0, 0, 255, 255, 30,  20,  10,  128, 0, 255, 0, 0,
                                     7, 7, 7,   0,   200, 200, 200, 0,   3, 2,   1, 0}}},
        {"RGB 16-bit with alpha",
         3,
         16,
         1,
         1,
         {{1000}, {2000}, {3000}, {65535}},
         {1, 1, IFF_PSD, PF_ALPHA16, {3000, 2000, 1000, 65535}}},
        {"RGB with one channel is gray", 3, 8, 2, 1, {{5, 6}}, {2, 1, IFF_PSD, PF_GRAY8, {5, 6}}},
        {"RGB with two channels is gray", 3, 16, 2, 1, {{5, 6}, {7, 8}}, {2, 1, IFF_PSD, PF_GRAY16, {5, 6}}},
    };
    // Each case is checked twice, raw and run-length, through check_both_ways.
    for (const auto& c : cases) {
        psd_spec s;
        s.mode = c.mode;
        s.depth = c.depth;
        s.width = std::uint32_t(c.width);
        s.height = std::uint32_t(c.height);
        s.planes = c.planes;
        // The non-empty resources and an odd-length 37-byte layer section make the loader skip
        // sections by their lengths to reach the pixels.
        s.colour_data = "";
        s.resources = "8BIM and some resource bytes";
        s.layers = std::string(37, '\x5A');
        check_both_ways(c.name, s, c.want);
    }
}

// Runs that cross row ends, no-operation bytes, 16-bit samples as byte pairs
// and runs cut at the end of a channel: hand-built run-length data.
TEST_F(PictureFiles, PsdRunLengthData) {
    struct rle_case {
        const char* name;
        int depth, width, height, channels;
        std::vector<int> data;
        expected want;
    };
    // Header bytes are read as signed: 0xFD is -3, meaning four copies of the next byte; 0xFC
    // means five; 0x01 is a literal of two; and 0x80 does nothing. The first case therefore gives
    // 1 1 1 on the first row and 1 2 3 on the second.
    const rle_case cases[] = {
        {"a repeat across the row end",
         8,
         3,
         2,
         1,
         {0xFD, 1, 0x01, 2, 3},
         {3, 2, IFF_PSD, PF_GRAY8, {1, 1, 1, 1, 2, 3}}},
        {"a literal across the row end, 128 does nothing",
         8,
         2,
         2,
         1,
         {0x80, 0x02, 4, 5, 6, 0x80, 0x00, 7},
         {2, 2, IFF_PSD, PF_GRAY8, {4, 5, 6, 7}}},
        // 16-bit samples are two bytes each in the run-length stream: 0x0101
        // 0x0101 0x0203 are the bytes 01 01 01 01 02 03.
        {"16-bit samples as big-endian byte pairs",
         16,
         3,
         1,
         1,
         {0xFD, 0x01, 0x01, 0x02, 0x03},
         {3, 1, IFF_PSD, PF_GRAY16, {0x0101, 0x0101, 0x0203}}},
        {"a 16-bit repeat fills high and low bytes alike",
         16,
         2,
         1,
         1,
         {0xFD, 0xAB},
         {2, 1, IFF_PSD, PF_GRAY16, {0xABAB, 0xABAB}}},
        // Red: a literal of 4 for 2 samples (2 skipped); green: a repeat of 5
        // for 2 samples; blue: exact.
        {"runs cut at the end of each channel",
         8,
         2,
         1,
         3,
         {0x03, 10, 11, 99, 98, 0xFC, 20, 0x01, 30, 31},
         {2, 1, IFF_PSD, PF_COLOR8, {30, 20, 10, 31, 20, 11}}},
    };
    for (const auto& c : cases) {
        psd_spec s;
        // One channel is written as a gray picture and three as RGB.
        s.mode = c.channels == 1 ? 1 : 3;
        s.depth = c.depth;
        s.width = std::uint32_t(c.width);
        s.height = std::uint32_t(c.height);
        s.channel_count = c.channels;
        s.compression = 1;
        // These files use the zeroed row length table followed by the hand-built runs.
        s.custom_data = true;
        s.data = raw_bytes(c.data);
        check(c.name, psd_file(s), c.want);
    }
}

TEST_F(PictureFiles, PsdFilesThatGiveNothing) {
    psd_spec rgb;
    rgb.width = 2;
    rgb.height = 2;
    // The base spec is a valid 2 x 2 RGB picture, and each case copies it and changes one thing.
    rgb.planes = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};

    struct psd_case {
        std::string name;
        std::string content;
        expected want;  // the header
    };
    std::vector<psd_case> cases;
    // Each case is encoded as soon as it is added and checked once all of them are built.
    auto add = [&](const std::string& name, psd_spec s, expected want) { cases.push_back({name, psd_file(s), want}); };
    psd_spec s = rgb;
    for (int mode : {0, 2, 4, 7, 8, 9}) {  // bitmap, indexed, CMYK, multichannel, duotone, Lab
        s.mode = mode;
        add("colour mode " + std::to_string(mode), s, {});
    }
    s = rgb;
    // 32 and 1 bits per channel keep a readable header with no pixel format and do not load.
    s.depth = 32;
    add("32 bits per channel", s, {2, 2, IFF_PSD, PF_NONE, {}});
    s.depth = 1;
    add("1 bit per channel", s, {2, 2, IFF_PSD, PF_NONE, {}});
    s = rgb;
    // Version 2 is refused at the header.
    s.version = 2;
    add("version 2", s, {});
    s = rgb;
    // The header says 0 channels while three planes still follow.
    s.channel_count = 0;
    add("no channels", s, {});
    // 0x100 is written as the bytes 01 00; these compressions keep the RGB header but do not load.
    for (int compression : {2, 3, 0x100}) {
        s = rgb;
        s.compression = compression;
        add("compression " + std::to_string(compression), s, {2, 2, IFF_PSD, PF_COLOR8, {}});
    }
    // Sizes: the 32-bit fields are read unsigned and checked before use.
    for (std::uint32_t side : {0u, 65536u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        // No planes are written, so only the header carries the size. Each value is tried once as
        // width and once as height, with the other side 2, and 0x80000000 and above are negative
        // as signed 32-bit numbers.
        s = rgb;
        s.planes.clear();
        s.width = side;
        s.height = 2;
        add("width " + std::to_string(side), s, {});
        s.width = 2;
        s.height = side;
        add("height " + std::to_string(side), s, {});
    }
    s = rgb;
    s.planes.clear();
    s.width = s.height = 30000;
    // 30000 squared is 900 million pixels, at two bytes per sample.
    s.depth = 16;
    add("pixel memory beyond the limit", s, {});
    // 900 MB of gray pixels are allowed but the file holds a few bytes: Load
    // gives null before allocating, raw or run-length.
    s = rgb;
    s.planes.clear();
    s.mode = 1;
    s.channel_count = 1;
    s.width = s.height = 30000;
    s.custom_data = true;
    // 0x81 is -127, so each pair repeats 0 128 times.
    s.data = raw_bytes({0x81, 0, 0x81, 0});
    // The picture needs 900 million bytes at one gray byte per pixel, against four data bytes in
    // the file.
    add("large raw picture without its pixels", s, {30000, 30000, IFF_PSD, PF_GRAY8, {}});
    s.compression = 1;
    // The table is 3000 x 2 = 6000 zero bytes, followed by two runs of 128 bytes against 90
    // million samples.
    s.height = 3000;  // the row length table fits, the runs cannot fill the picture
    add("large run-length picture without its runs", s, {30000, 3000, IFF_PSD, PF_GRAY8, {}});
    s = rgb;
    // The table is 60000 channels x 2 rows x 2 bytes, and more than three channels makes the
    // header report alpha.
    s.channel_count = 60000;  // a row length table of 240000 bytes
    s.compression = 1;
    add("row length table beyond the file", s, {2, 2, IFF_PSD, PF_ALPHA8, {}});
    s = rgb;
    s.compression = 1;
    s.custom_data = true;
    s.data = raw_bytes({0xFD, 1, 0xFD, 2, 0x01, 3});  // blue's literal of two has one byte
    add("run-length data ending early", s, {2, 2, IFF_PSD, PF_COLOR8, {}});
    // Red and green are filled completely, 0x80 is skipped, and then 0xFD has no byte after it.
    s.data = raw_bytes({0xFD, 1, 0xFD, 2, 0x80, 0xFD});
    add("repeat without its value", s, {2, 2, IFF_PSD, PF_COLOR8, {}});

    for (const auto& c : cases) check(c.name, c.content, c.want);

    // Raw pixels one byte short, and section lengths that run past the end.
    std::string file = psd_file(rgb);
    // The raw rgb file is 26 + 3 x 4 + 2 + 12 = 52 bytes, and dropping one leaves the last blue
    // sample missing.
    check("raw pixels one byte short", file.substr(0, file.size() - 1), {2, 2, IFF_PSD, PF_COLOR8, {}});
    // rgb's sections are empty, so 26, 30 and 34 are the colour data, resources and layers length
    // fields; each is set to 0xFFFFFFF0, far past the end of a 52-byte file.
    for (std::size_t at : {26u, 30u, 34u}) {
        std::string damaged = psd_file(rgb);
        damaged.replace(at, 4, be32(0xFFFFFFF0u));
        check("section length at " + std::to_string(at), damaged, {2, 2, IFF_PSD, PF_COLOR8, {}});
    }
    // 20 bytes end inside the width field, so not even a header comes back.
    check("header cut short", file.substr(0, 20), {});
}

// Every PNM and PSD variant cut at many lengths and with bytes flipped gives
// null or a whole picture, never a crash.
TEST_F(PictureFiles, TruncatedAndCorruptPnmAndPsdNeverCrash) {
    std::vector<std::string> files;
    // 7 x 5 gray needs 35 bytes and 4 x 3 16-bit colour needs 72, so both PNM files are exactly
    // complete.
    files.push_back("P5 # c\n7 5\n255\n" + std::string(35, '\x41'));
    files.push_back("P6\n4 3\n65535\n" + std::string(72, '\x42'));
    std::vector<int> plane(6 * 4);
    // The sample values mix repeats of 7 with distinct numbers.
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = int(i % 5 == 0 ? 7 : i);
    for (int depth : {8, 16}) {
        for (int compression : {0, 1}) {
            psd_spec s;
            s.depth = depth;
            s.width = 6;
            s.height = 4;
            s.compression = compression;
            // Four planes make RGB with alpha, built at 8 and 16 bits, both raw and run-length.
            s.planes = {plane, plane, plane, plane};
            s.resources = "resources";
            files.push_back(psd_file(s));
        }
    }
    // A fixed seed makes a failing corruption repeat on every run.
    std::mt19937 random(4242);
    for (const std::string& original : files) {
        // Tries every prefix from 1 byte to one short of the whole file, and any image that does
        // come back must have rows.
        for (std::size_t length = 1; length < original.size(); ++length) {
            image_ptr image(LoadImageFromMemory(original.data(), length, 0));
            if (image) {
                EXPECT_NE(image->GetRows(), nullptr);
            }
        }
        for (int round = 0; round < 300; ++round) {
            std::string damaged = original;
            // Each round replaces one to six bytes with random values, for 300 rounds per file.
            const int flips = 1 + int(random() % 6);
            for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] = char(random() & 0xFF);
            image_ptr image(LoadImageFromMemory(damaged.data(), damaged.size(), 0));
            if (image) {
                EXPECT_GT(image->width, 0);
                EXPECT_NE(image->GetRows(), nullptr);
            }
        }
    }
}

}  // namespace
