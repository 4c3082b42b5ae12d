/*
 * Writes test pictures through libjpeg, libpng, libtiff and giflib straight from caller-supplied
 * sample buffers, builds BMP files as byte strings, and decodes PNG and JPEG back into one flat
 * top-to-bottom buffer. Each writer opens the file, sets the format header from its arguments or
 * spec struct, feeds rows in the order the library expects and then closes the file. The code
 * itself throws only when a file cannot be opened or created. The readers size a single contiguous
 * buffer from the decoded header and let the library fill it row by row. read_jpeg goes through
 * read_file and read_jpeg_bytes, so JPEGs from files and from memory share one decoding path.
 */
#include "tests/imaging/picture_files.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace kr_test {

void write_jpeg(const std::string& path, int width, int height, int components, const bytes& pixels, int quality,
                bool progressive) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    // Any component count other than 1 or 3 is declared CMYK.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set before it; it also
    // resets the quality, so jpeg_set_quality has to come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < height; ++y) {
        // Rows are tightly packed: row y starts at y * width * components, so row 2 of a 5-wide
        // RGB picture starts at byte 30. The const_cast is there only because libjpeg's row type
        // is non-const.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + std::size_t(y) * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void write_png(const std::string& path, const png_spec& s) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Interlace only changes how the rows are stored in the file; png_write_image writes every
    // Adam7 pass from the same full rows.
    png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.depth, s.colour_type,
                 s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // Only complete r, g, b triples become entries, so 7 palette bytes give 2 entries and the last
    // byte is dropped.
    for (std::size_t i = 0; i + 2 < s.palette.size(); i += 3) {
        palette.push_back(png_color{s.palette[i], s.palette[i + 1], s.palette[i + 2]});
    }
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // The null colour argument leaves the gray or RGB transparent colour unset, so trns only gives
    // alpha values for the palette entries, in order.
    if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), int(s.trns.size()), nullptr);
    if (s.has_background) {
        // Every field is filled so that one spec serves every colour type: libpng uses index for
        // palette pictures, red, green and blue for colour, and gray for gray. index takes the low
        // byte of background[0].
        png_color_16 b{};
        b.index = png_byte(s.background[0]);
        b.red = s.background[0];
        b.green = s.background[1];
        b.blue = s.background[2];
        b.gray = s.background[3];
        png_set_bKGD(png, info, &b);
    }
    png_write_info(png, info);
    // The row length comes from the header just written, so data must hold height rows of exactly
    // that many bytes; for example, 3 RGB pixels at 16 bits make 18 bytes.
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows;
    for (int y = 0; y < s.height; ++y) rows.push_back(const_cast<png_bytep>(s.data.data() + row_bytes * y));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

void write_tiff(const std::string& path, const tiff_spec& s) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("cannot create " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(s.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(s.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(s.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(s.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(s.photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(s.planar));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(s.compression));
    // Two rows go in each strip, so a picture taller than two rows spans several strips.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(2));
    // One extra sample is declared as unassociated alpha, and samples must count it, so RGBA means
    // samples is 4.
    if (s.alpha) {
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // libtiff takes the three colormap arrays as pointers and reads 2^bits entries from each, so
    // all three must be at least that long when map_red is non-empty.
    if (!s.map_red.empty()) {
        TIFFSetField(tif, TIFFTAG_COLORMAP, s.map_red.data(), s.map_green.data(), s.map_blue.data());
    }
    const int bytes_per_sample = s.bits / 8;
    // With separate planes, the rows of each plane are written in turn. Row y of plane p starts at
    // (p * height + y) * width * bytes_per_sample, so with width 4, height 3 and 8 bits, plane 1
    // row 2 starts at byte 20.
    if (s.planar == PLANARCONFIG_SEPARATE) {
        const std::size_t line = std::size_t(s.width) * bytes_per_sample;
        for (int plane = 0; plane < s.samples; ++plane) {
            for (int y = 0; y < s.height; ++y) {
                const std::uint8_t* p = s.data.data() + (std::size_t(plane) * s.height + y) * line;
                TIFFWriteScanline(tif, const_cast<std::uint8_t*>(p), std::uint32_t(y), std::uint16_t(plane));
            }
        }
    } else {
        // With contiguous samples, a line holds all samples of each pixel together; width 3 with 3
        // samples at 16 bits gives an 18-byte line.
        const std::size_t line = std::size_t(s.width) * bytes_per_sample * s.samples;
        for (int y = 0; y < s.height; ++y) {
            TIFFWriteScanline(tif, const_cast<std::uint8_t*>(s.data.data() + line * y), std::uint32_t(y), 0);
        }
    }
    TIFFClose(tif);
}

void write_gif(const std::string& path, const gif_spec& s) {
    int error = 0;
    // Passing false lets an existing file be replaced instead of failing.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) throw std::runtime_error("cannot create " + path);
    // The colour count is the number of whole triples, so a trailing partial triple is dropped.
    const int count = int(s.colours.size() / 3);
    ColorMapObject* map = GifMakeMapObject(count, nullptr);
    for (int i = 0; i < count; ++i) {
        map->Colors[i].Red = s.colours[i * 3];
        map->Colors[i].Green = s.colours[i * 3 + 1];
        map->Colors[i].Blue = s.colours[i * 3 + 2];
    }
    // GIF89a is needed for the graphic control extension written below.
    EGifSetGifVersion(gif, true);
    // The screen gets colour resolution 8, background index 0 and the map as its global colour
    // table.
    EGifPutScreenDesc(gif, s.screen_width, s.screen_height, 8, 0, map);
    if (s.transparent >= 0) {
        // In the graphic control block, flag byte 0x01 marks the last byte as the transparent
        // index, and the two zero bytes are the delay.
        GifByteType ext[4] = {0x01, 0, 0, GifByteType(s.transparent)};
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    // The frame sits at left, top inside the screen and has no local colour map.
    EGifPutImageDesc(gif, s.left, s.top, s.width, s.height, s.interlace, nullptr);
    std::vector<int> order;
    if (s.interlace) {
        // giflib writes lines in the order they are passed, so an interlaced frame needs its rows
        // in GIF's four-pass order: every 8th row from 0, every 8th from 4, every 4th from 2, then
        // every 2nd from 1. A height of 5 gives the order 0, 4, 2, 1, 3.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p)
            for (int y = start[p]; y < s.height; y += step[p]) order.push_back(y);
    } else {
        for (int y = 0; y < s.height; ++y) order.push_back(y);
    }
    for (int y : order) {
        EGifPutLine(gif, const_cast<GifPixelType*>(s.indices.data() + std::size_t(y) * s.width), s.width);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

std::string bmp_file(int width, int height, int bits, const std::vector<std::uint8_t>& table_bgr,
                     const std::vector<bytes>& file_rows) {
    // Appends the n low bytes of v, least significant first, so le(s, 0x0102, 2) appends 02 01.
    auto le = [](std::string& s, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const std::size_t entries = table_bgr.size() / 3;
    std::string table;
    // Each b, g, r triple becomes a 4-byte table entry with a zero fourth byte, and leftover bytes
    // are dropped.
    for (std::size_t i = 0; i < entries; ++i) {
        table.push_back(char(table_bgr[i * 3]));
        table.push_back(char(table_bgr[i * 3 + 1]));
        table.push_back(char(table_bgr[i * 3 + 2]));
        table.push_back(0);
    }
    std::string pixels;
    // Rows go in as given, each zero-padded to a multiple of 4 bytes, so a 3-pixel 24-bit row of 9
    // bytes becomes 12.
    for (const bytes& row : file_rows) {
        std::string r(row.begin(), row.end());
        while (r.size() % 4 != 0) r.push_back(0);
        pixels += r;
    }
    // Pixels start after the 14-byte file header, the 40-byte info header and the table, so two
    // table entries give an offset of 54 + 8 = 62.
    const std::uint32_t offset = std::uint32_t(54 + table.size());
    std::string s = "BM";
    // The file header holds the total size, four reserved zero bytes and the pixel offset. The
    // info header then holds its own size 40, width, height, one plane, bits per pixel, no
    // compression, the pixel byte count, two zero resolutions, the used colour count and zero
    // important colours.
    le(s, std::uint32_t(offset + pixels.size()), 4);
    le(s, 0, 4);
    le(s, offset, 4);
    le(s, 40, 4);
    le(s, std::uint32_t(width), 4);
    le(s, std::uint32_t(height), 4);
    le(s, 1, 2);
    le(s, std::uint32_t(bits), 2);
    le(s, 0, 4);
    le(s, std::uint32_t(pixels.size()), 4);
    le(s, 0, 4);
    le(s, 0, 4);
    le(s, std::uint32_t(entries), 4);  // colours used
    le(s, 0, 4);
    return s + table + pixels;
}

decoded read_png(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    // This lets png_read_image deinterlace Adam7 files so rows come back whole, and
    // png_read_update_info must follow so that the row size reflects the change.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    decoded d;
    d.width = int(png_get_image_width(png, info));
    d.height = int(png_get_image_height(png, info));
    // No other transforms are set, so samples stay as stored: packed several to a byte below 8
    // bits, big-endian at 16 bits, and palette pictures as indices.
    d.channels = png_get_channels(png, info);
    d.depth = png_get_bit_depth(png, info);
    d.colour_type = png_get_color_type(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    // One contiguous buffer holds rows spaced row_bytes apart, and each row pointer aims into it
    // so libpng fills it in place.
    d.pixels.resize(row_bytes * d.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < d.height; ++y) rows.push_back(d.pixels.data() + row_bytes * y);
    png_read_image(png, rows.data());
    // With a null info pointer, chunks after the image data are read but not kept.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

decoded read_jpeg_bytes(const bytes& data) {
    jpeg_decompress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    // Decoding reads from the caller's buffer, so data must stay alive until
    // jpeg_destroy_decompress.
    jpeg_mem_src(&c, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&c, TRUE);
    // No output colour space is requested, so output_components follows the file's default
    // conversion: 1 for gray, 3 for RGB and 4 for CMYK.
    jpeg_start_decompress(&c);
    decoded d;
    d.width = int(c.output_width);
    d.height = int(c.output_height);
    d.channels = c.output_components;
    d.pixels.resize(std::size_t(d.width) * d.height * d.channels);
    // output_scanline advances with each read, so it both ends the loop and gives the offset of
    // the next row; depth keeps its default of 8.
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = d.pixels.data() + std::size_t(c.output_scanline) * d.width * d.channels;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return d;
}

decoded read_jpeg(const std::string& path) {
    const std::string s = read_file(path);
    return read_jpeg_bytes(bytes(s.begin(), s.end()));
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened gives an empty string rather than an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, const std::string& content) {
    // trunc replaces any existing content, so the file holds exactly content afterwards.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
}

}  // namespace kr_test
