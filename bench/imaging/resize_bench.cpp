// Resizing a 24-megapixel photo (6000 x 4000, 8-bit colour) to thumbnail
// sizes with each filter: 160 pixels (the EXIF thumbnail) and 512 pixels (the
// stored thumbnail), plus ResizeImage's fit into 1920 x 1080 for renderers.
// Run from bench_main.cpp.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "imaging/CkrImageT.h"
#include "imaging/image_resize.h"

namespace {

// Indexed with the loop's filter number, so these ten names must follow the order of RF_NEAREST to
// RF_MITCHELL.
const char* const kFilterNames[] = {"nearest",  "bilinear", "bicubic",  "hermite",  "box",
                                    "triangle", "bell",     "b-spline", "lanczos3", "mitchell"};

// Fills a picture with blue rising from left to right, green from top to bottom and a red XOR
// pattern of 7 by 5 cells, so the filters get fine detail; null if CreateImage fails.
std::unique_ptr<CkrImage> make_photo(int width, int height) {
    std::unique_ptr<CkrImage> image(CreateImage(PF_COLOR8, width, height));
    if (!image) return nullptr;
    // CreateImage with PF_COLOR8 is taken to return a CkrImageColor8.
    auto& colour = static_cast<CkrImageColor8&>(*image);
    for (int y = 0; y < height; ++y) {
        CkrColorT<unsigned char>* row = colour.Row(y);
        for (int x = 0; x < width; ++x) {
            // For x = 3000 of 6000, blue is 3000 * 255 / 6000 = 127.
            row[x].b = (unsigned char)(x * 255 / width);
            row[x].g = (unsigned char)(y * 255 / height);
            row[x].r = (unsigned char)(((x / 7) ^ (y / 5)) & 0xFF);
        }
    }
    return image;
}

// Times each call of run and keeps the lowest in milliseconds; the result is freed after the end
// time is taken, so freeing is not counted, and a null result ends the program with status 1.
template <typename F>
double best_ms(int rounds, F&& run) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<CkrImage> out(run());
        const auto end = std::chrono::steady_clock::now();
        if (!out) {
            std::fprintf(stderr, "resize failed\n");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

}  // namespace

void bench_resize(int rounds) {
    const std::unique_ptr<CkrImage> photo = make_photo(6000, 4000);
    if (!photo) {
        std::fprintf(stderr, "no memory for the picture\n");
        std::exit(1);
    }
    std::printf("Resizing 6000 x 4000 8-bit colour, best of %d rounds\n", rounds);
    std::printf("  %-10s %12s %12s\n", "filter", "to 160 px", "to 512 px");
    // Each filter is timed at both thumbnail sizes from the same source picture.
    for (int filter = RF_NEAREST; filter <= RF_MITCHELL; ++filter) {
        const double small = best_ms(rounds, [&] { return photo->ResizeToFit(160, false, filter); });
        const double large = best_ms(rounds, [&] { return photo->ResizeToFit(512, false, filter); });
        std::printf("  %-10s %9.1f ms %9.1f ms\n", kFilterNames[filter], small, large);
    }
    // Both fits into 1920 x 1080 use the same source and differ only in the RM_FIT or RM_ZOOM
    // mode.
    const double fit = best_ms(rounds, [&] { return ResizeImage(photo.get(), 1920, 1080, RM_FIT, 0); });
    const double zoom = best_ms(rounds, [&] { return ResizeImage(photo.get(), 1920, 1080, RM_ZOOM, 0); });
    std::printf("  ResizeImage into 1920 x 1080: fit %.1f ms, zoom %.1f ms\n", fit, zoom);
}
