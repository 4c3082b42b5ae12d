// The DIDL-Lite writer: a Browse page of music tracks with every property
// (filter "*"), for a small page and for a whole large container written at
// once (RequestedCount 0), as a renderer that pages nothing asks for it.
//
//   build/bin/bench_upnp --benchmark_filter=Didl
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "upnp/didl_links.h"
#include "upnp/didl_writer.h"

namespace {

class bench_links : public didl_links {
public:
    std::string get_resource_url(const std::string& uuid, const std::string& profile,
                                 const didl_object& o) const override {
        return "http://192.168.1.20:5001/download/file/" + uuid + "/" + profile + "/" + o.id + "/" + o.file_name;
    }
    std::string get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                  const didl_object& o) const override {
        return "http://192.168.1.20:5001/download/thumb/" + uuid + "/" + profile + "/" + o.id;
    }
    std::string get_subtitle_url(const std::string&, const std::string&, int, const didl_object&) const override {
        return std::string();
    }
    void log_didl(const std::string&) const override {}
};

std::vector<didl_object> tracks(int n) {
    std::vector<didl_object> list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        didl_object o("M2$C1234$" + std::to_string(100000 + i), "M2$C1234", "Track number " + std::to_string(i) + " & more",
                      object_type_audio_track);
        o.file_name = "Track " + std::to_string(i) + ".mp3";
        o.artist = "Some Artist";
        o.album = "Some Album (Deluxe Edition)";
        o.genre = "Rock";
        o.date = "2011-05-03";
        o.track_index = i % 20 + 1;
        didl_resource r;
        r.mime_type = "audio/mpeg";
        r.size = 7340032;
        r.duration = 245;
        r.bitrate = 320;
        r.sample_rate = 44100;
        r.channels = 2;
        o.resources.push_back(r);
        list.push_back(std::move(o));
    }
    return list;
}

void BM_DidlPage(benchmark::State& state) {
    const bench_links links;
    const auto list = tracks(static_cast<int>(state.range(0)));
    int64_t written = 0;
    for (auto _ : state) {
        std::string text = write_didl(links, "4d696e69-444c-164e-9d41-b827eb54e7e1", "default", list, "*", 0,
                                      state.range(1), written);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * written);
}
BENCHMARK(BM_DidlPage)->Args({25, 0})->Args({10000, 50})->Args({10000, 0});

}  // namespace
