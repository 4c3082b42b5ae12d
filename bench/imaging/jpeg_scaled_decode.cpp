// Decoding a 24-megapixel JPEG for a 512-pixel thumbnail: reduced-scale
// decoding (the decoder's own 1/8 scaling, fast DCT) against a full decode.
// Run from bench_main.cpp.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "bench/support/photo_jpeg.h"
#include "imaging/CkrImageLoader.h"

namespace {

// Decodes the same bytes `rounds` times, each through a fresh fmemopen stream and loader, times
// only LoadStream, and returns the lowest time in milliseconds; `width` is left at the width of
// the last decode.
double best_ms(const std::vector<unsigned char>& jpeg, bool fast, int max_side, int rounds, int& width) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        FILE* f = fmemopen(const_cast<unsigned char*>(jpeg.data()), jpeg.size(), "rb");
        CkrImageLoader loader(0);
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<CkrImage> image(loader.LoadStream(f, fast, max_side));
        const auto end = std::chrono::steady_clock::now();
        std::fclose(f);
        // A failed decode ends the whole program with status 1 rather than printing a time for
        // nothing.
        if (!image) {
            std::fprintf(stderr, "decode failed\n");
            std::exit(1);
        }
        width = image->width;
        best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
    }
    return best;
}

}  // namespace

void bench_jpeg_scaled_decode(int rounds) {
    const std::vector<unsigned char> jpeg = kr_bench::make_photo_jpeg(6000, 4000);
    std::printf("24-megapixel JPEG (6000 x 4000), %zu bytes, best of %d rounds\n", jpeg.size(), rounds);
    int width = 0;
    // The reduced-scale path: fast set and a largest side of 512.
    const double scaled = best_ms(jpeg, true, 512, rounds, width);
    std::printf("  reduced-scale decode, max side 512: %8.1f ms (%d pixels wide)\n", scaled, width);
    // Fast off and a largest side of 0 are the settings taken here as the full decode, so `width`
    // should read 6000.
    const double full = best_ms(jpeg, false, 0, rounds, width);
    std::printf("  full decode:                        %8.1f ms (%d pixels wide)\n", full, width);
    // Full time over scaled time, so 400 ms against 25 ms prints 16.0x.
    std::printf("  speed-up: %.1fx\n", full / scaled);
}
