#pragma once
// Reading and writing single samples of any image class in tests, and small
// generated pictures.
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/CkrImageT.h"

namespace kr_test {

inline int sample_at(const CkrImage& image, int x, int y, int channel) {
    const unsigned char* row = image.GetRows()[y];
    const int index = x * image.GetChannels() + channel;
    if (image.GetBytesPerSample() == 1) return row[index];
    return reinterpret_cast<const std::uint16_t*>(row)[index];
}

inline void set_sample(CkrImage& image, int x, int y, int channel, int value) {
    unsigned char* row = image.GetRows()[y];
    const int index = x * image.GetChannels() + channel;
    if (image.GetBytesPerSample() == 1) {
        row[index] = (unsigned char)value;
    } else {
        reinterpret_cast<std::uint16_t*>(row)[index] = (std::uint16_t)value;
    }
}

// Every sample of the pixel set to value.
inline void set_all(CkrImage& image, int x, int y, int value) {
    for (int c = 0; c < image.GetChannels(); ++c) set_sample(image, x, y, c, value);
}

// A new image of the format with every sample of every pixel set to value.
inline std::unique_ptr<CkrImage> solid(int format, int width, int height, int value) {
    std::unique_ptr<CkrImage> image(CreateImage(format, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) set_all(*image, x, y, value);
    return image;
}

// An 8-bit colour picture of one colour (b, g, r).
inline std::unique_ptr<CkrImage> solid_bgr(int width, int height, int b, int g, int r) {
    std::unique_ptr<CkrImage> image(CreateImage(PF_COLOR8, width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            set_sample(*image, x, y, 0, b);
            set_sample(*image, x, y, 1, g);
            set_sample(*image, x, y, 2, r);
        }
    }
    return image;
}

inline bool same_pixels(const CkrImage& a, const CkrImage& b) {
    if (a.width != b.width || a.height != b.height || a.GetPixelFormat() != b.GetPixelFormat()) return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < a.GetChannels(); ++c)
                if (sample_at(a, x, y, c) != sample_at(b, x, y, c)) return false;
    return true;
}

}  // namespace kr_test
