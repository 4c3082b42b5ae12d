#pragma once
// Test pictures written and read with the picture libraries directly (not
// with the imaging library's own savers and loaders), plus BMP files built
// byte by byte.
#include <cstdint>
#include <string>
#include <vector>

namespace kr_test {

using bytes = std::vector<std::uint8_t>;

// JPEG with libjpeg. components 1 (gray), 3 (RGB) or 4 (CMYK, stored
// inverted with an Adobe marker, as Photoshop writes it). pixels: rows top to
// bottom in that sample order.
void write_jpeg(const std::string& path, int width, int height, int components, const bytes& pixels, int quality = 95,
                bool progressive = false);

// PNG with libpng. data: rows top to bottom in PNG order (packed below 8
// bits, 16-bit samples big-endian).
struct png_spec {
    int width = 0;
    int height = 0;
    int colour_type = 2;  // PNG_COLOR_TYPE_*
    int depth = 8;
    bytes data;
    std::vector<std::uint8_t> palette;  // r, g, b triples
    bytes trns;                         // palette alpha values
    bool has_background = false;
    std::uint16_t background[4] = {0, 0, 0, 0};  // index/red, green, blue, gray
    bool interlace = false;
};
void write_png(const std::string& path, const png_spec& spec);

// TIFF with libtiff. data: contiguous rows, or for separate planes the
// planes one after the other; 16-bit samples in machine order.
struct tiff_spec {
    int width = 0;
    int height = 0;
    int samples = 3;
    int bits = 8;
    int photometric = 2;
    int planar = 1;
    int compression = 1;
    bytes data;
    std::vector<std::uint16_t> map_red, map_green, map_blue;
    bool alpha = false;
};
void write_tiff(const std::string& path, const tiff_spec& spec);

// GIF with giflib: one frame of indices (rows top to bottom) on a screen.
struct gif_spec {
    int screen_width = 0;
    int screen_height = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> colours;  // r, g, b triples, a power of two of them
    bytes indices;
    int transparent = -1;
    bool interlace = false;
};
void write_gif(const std::string& path, const gif_spec& spec);

// A BMP file: 14 + 40 header bytes, the colour table (b, g, r, 0 per entry)
// and the rows as given (file order: bottom row first), each padded to 4 bytes.
std::string bmp_file(int width, int height, int bits, const std::vector<std::uint8_t>& table_bgr,
                     const std::vector<bytes>& file_rows);

// Reading back with the libraries themselves.
struct decoded {
    int width = 0;
    int height = 0;
    int channels = 0;      // samples per pixel
    int depth = 8;         // bits per sample
    int colour_type = -1;  // PNG only
    bytes pixels;          // rows top to bottom, no padding; 16-bit big-endian for PNG
};
decoded read_png(const std::string& path);
decoded read_jpeg(const std::string& path);
decoded read_jpeg_bytes(const bytes& data);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

}  // namespace kr_test
