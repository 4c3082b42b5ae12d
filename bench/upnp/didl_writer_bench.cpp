// The DIDL-Lite writer: a Browse page of music tracks with every property
// (filter "*"), for a small page and for a whole large container written at
// once (RequestedCount 0), as a renderer that pages nothing asks for it.
//
//   build/bin/bench_upnp --benchmark_filter=Didl
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/upnp/bench_tracks.h"
#include "upnp/didl_writer.h"

namespace {

void BM_DidlPage(benchmark::State& state) {
    const kr_bench::fixed_links links;
    const auto list = kr_bench::tracks(static_cast<int>(state.range(0)));
    int64_t written = 0;
    for (auto _ : state) {
        std::string text =
            write_didl(links, "4d696e69-444c-164e-9d41-b827eb54e7e1", "default", list, "*", 0, state.range(1), written);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * written);
}
BENCHMARK(BM_DidlPage)->Args({25, 0})->Args({1000, 100})->Args({1000, 0})->Args({10000, 50})->Args({10000, 0});

}  // namespace
