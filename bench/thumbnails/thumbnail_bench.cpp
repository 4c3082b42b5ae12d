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

#include "bench/support/photo_jpeg.h"
#include "imaging/CkrImageLoader.h"
#include "provider/thumbnailer.h"
#include "sdk/object_type.h"

namespace {

std::string made_photo;

const std::string& photo() {
    if (made_photo.empty()) made_photo = kr_bench::write_photo_jpeg(4000, 3000);
    return made_photo;
}

// The thumbnailer itself (EXIF look-up, reduced-scale decode, fit, colour
// conversion).
void BM_Thumbnailer12MP(benchmark::State& state) {
    for (auto _ : state) {
        int format = 0;
        std::string id;
        std::unique_ptr<CkrImage> t = create_thumbnail(photo(), object_type_picture, format, id);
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
