// A 512-pixel thumbnail of a 12-megapixel JPEG photo (4000 x 3000), made as
// the thumbnailer makes it (the decoder's own 1/8 scaling, fast DCT, then a
// fit into 512) against a full decode followed by the same fit.
//
//   build/bin/bench_thumbnails [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/CkrImageLoader.h"
#include "provider/thumbnailer.h"
#include "sdk/object_type.h"

namespace {

// A photo-like picture (gradients and some detail) at quality 90, written
// once to a temporary file.
std::string make_photo(int width, int height) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    char path[] = "/tmp/kr_thumb_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    FILE* out = fdopen(fd, "wb");
    jpeg_stdio_dest(&c, out);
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
            row[x * 3] = (unsigned char)(x * 255 / width);
            row[x * 3 + 1] = (unsigned char)(y * 255 / height);
            row[x * 3 + 2] = (unsigned char)(((x / 7) ^ (y / 5)) & 0xFF);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    return path;
}

std::string made_photo;

const std::string& photo() {
    if (made_photo.empty()) made_photo = make_photo(4000, 3000);
    return made_photo;
}

// The thumbnailer itself (EXIF look-up, reduced-scale decode, fit, colour
// conversion).
void BM_Thumbnailer12MP(benchmark::State& state) {
    for (auto _ : state) {
        int format = 0;
        std::string id;
        std::unique_ptr<CkrImage> t(create_thumbnail(photo(), object_type_picture, format, id));
        if (!t || t->width > 512) state.SkipWithError("no thumbnail");
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_Thumbnailer12MP)->Unit(benchmark::kMillisecond);

void BM_ReducedScaleDecodeAndFit12MP(benchmark::State& state) {
    for (auto _ : state) {
        CkrImageLoader loader(0);
        std::unique_ptr<CkrImage> decoded(loader.Load(photo(), true, 512));
        std::unique_ptr<CkrImage> t(decoded ? decoded->ResizeToFit(512, false, RF_BILINEAR) : nullptr);
        if (!t) state.SkipWithError("decode failed");
        state.counters["decoded_width"] = decoded ? decoded->width : 0;
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_ReducedScaleDecodeAndFit12MP)->Unit(benchmark::kMillisecond);

void BM_FullDecodeAndFit12MP(benchmark::State& state) {
    for (auto _ : state) {
        CkrImageLoader loader(0);
        std::unique_ptr<CkrImage> decoded(loader.Load(photo(), false, 0));
        std::unique_ptr<CkrImage> t(decoded ? decoded->ResizeToFit(512, false, RF_BILINEAR) : nullptr);
        if (!t) state.SkipWithError("decode failed");
        state.counters["decoded_width"] = decoded ? decoded->width : 0;
        benchmark::DoNotOptimize(t.get());
    }
}
BENCHMARK(BM_FullDecodeAndFit12MP)->Unit(benchmark::kMillisecond);

struct remove_photo {
    ~remove_photo() {
        if (!made_photo.empty()) ::unlink(made_photo.c_str());
    }
} remove_at_exit;

}  // namespace
