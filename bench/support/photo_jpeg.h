/*
 * Fills an RGB image one scanline at a time and compresses it at quality 90 into a libjpeg memory
 * destination. The result is copied into a vector and libjpeg's buffer is freed. write_photo_jpeg
 * stores those bytes in a new mkstemp file and aborts on any failure. The caller owns the file and
 * must remove it.
 */
#pragma once
// A photo-like JPEG (smooth gradients and some fine detail) at quality 90,
// made in memory for the picture benchmarks; write_photo_jpeg puts one in a
// temporary file and returns its path.
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kr_bench {

inline std::vector<unsigned char> make_photo_jpeg(int width, int height) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself because out starts null, and size holds the
    // final length once compression finishes.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red ramps across x and green down y; for example, x = 2000 of 4000 gives 127. Blue
            // is an XOR pattern of 7 × 5-pixel cells that adds fine detail.
            row[x * 3] = (unsigned char)(x * 255 / width);
            row[x * 3 + 1] = (unsigned char)(y * 255 / height);
            row[x * 3 + 2] = (unsigned char)(((x / 7) ^ (y / 5)) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> bytes(out, out + size);
    // The buffer came from libjpeg's malloc, so it is released with free once copied.
    std::free(out);
    return bytes;
}

inline std::string write_photo_jpeg(int width, int height) {
    const std::vector<unsigned char> bytes = make_photo_jpeg(width, height);
    char path[] = "/tmp/kr_bench_photo_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    FILE* out = fdopen(fd, "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) std::abort();
    std::fclose(out);
    return path;
}

}  // namespace kr_bench
