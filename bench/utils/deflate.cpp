// Our DEFLATE encoder against zlib at the same level (8, the ZIP writer's),
// on a text corpus and on a media file: speed (bytes per second of input)
// and ratio (compressed / input).
//
//   cmake -S . -B build -DKR_BUILD_BENCH=ON && cmake --build build
//   build/bin/bench_deflate
//
// The text corpus is the licence texts of the system (or the file named by
// KR_BENCH_TEXT); the media file is an MP3 that ffmpeg makes at start (or the
// file named by KR_BENCH_MEDIA).
#include <zlib.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "utils/deflate_compressor.h"

namespace {

// A path that cannot be opened yields an empty string, which run reports as missing input.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string& text_corpus() {
    // Built once on first use: the KR_BENCH_TEXT file, or every entry of
    // /usr/share/common-licenses/ not starting with a dot, joined.
    static const std::string corpus = [] {
        if (const char* path = std::getenv("KR_BENCH_TEXT")) return read_file(path);
        std::string all;
        const std::string folder = "/usr/share/common-licenses/";
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            }
            closedir(d);
        }
        // readdir gives no fixed order; sorting keeps the corpus, and so the ratio, the same from
        // run to run.
        std::sort(names.begin(), names.end());
        for (const auto& n : names) all += read_file(folder + n);
        return all;
    }();
    return corpus;
}

const std::string& media_file() {
    static const std::string media = [] {
        if (const char* path = std::getenv("KR_BENCH_MEDIA")) return read_file(path);
        // mkdtemp fills in the XXXXXX in place; on failure the empty result makes the media
        // benchmarks skip.
        char folder[] = "/tmp/kr-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) return std::string();
        const std::string mp3 = std::string(folder) + "/tone.mp3";
        const pid_t pid = fork();
        if (pid == 0) {
            // Two minutes of a 440 Hz sine mixed with low-amplitude noise, encoded at 192 kbit/s;
            // -nostdin keeps ffmpeg off the terminal.
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                   "sine=frequency=440:duration=120", "-f", "lavfi", "-i", "anoisesrc=duration=120:amplitude=0.1",
                   "-filter_complex", "amix=inputs=2", "-b:a", "192k", mp3.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails; _exit leaves the forked copy without running the
            // parent's exit handlers or flushing its streams.
            _exit(127);
        }
        int status = 0;
        // The exit status is not looked at: when ffmpeg is missing or fails, the file is absent
        // and read_file returns empty.
        waitpid(pid, &status, 0);
        std::string data = read_file(mp3);
        // File and folder are removed once the bytes are held in memory.
        unlink(mp3.c_str());
        rmdir(folder);
        return data;
    }();
    return media;
}

std::size_t ours(const std::string& data) {
    deflate_compressor compressor(8);
    std::size_t pos = 0, out = 0;
    compressor.compress(
        [&](std::uint8_t* place, std::size_t n) -> long {
            // Each read copies at most n bytes from pos, and take is 0 once data is used up.
            // Example: 100000 bytes read with n = 65536 gives 65536, then 34464, then 0.
            const std::size_t take = std::min(n, data.size() - pos);
            std::memcpy(place, data.data() + pos, take);
            pos += take;
            return long(take);
        },
        [&](const std::uint8_t*, std::size_t n) {
            // Output is only counted, never kept, so the time covers compression alone.
            out += n;
            return true;
        });
    return out;
}

std::size_t zlib(const std::string& data) {
    z_stream z{};
    // Window bits -15 asks zlib for raw DEFLATE with a 32 KiB window and no zlib header or
    // checksum; memLevel 9 is its largest internal state.
    deflateInit2(&z, 8, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> out(16384);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    int rc;
    // The 16 KiB buffer is overwritten on every call and total_out keeps the count; Z_FINISH
    // returns Z_OK while output remains and Z_STREAM_END when done, which ends the loop.
    do {
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        rc = deflate(&z, Z_FINISH);
    } while (rc == Z_OK);
    const std::size_t total = z.total_out;
    deflateEnd(&z);
    return total;
}

void run(benchmark::State& state, const std::string& data, std::size_t (*compress)(const std::string&)) {
    // Empty input (no ffmpeg, no licence files) skips rather than reporting a result for nothing.
    if (data.empty()) {
        state.SkipWithError("no input (ffmpeg missing?)");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        size = compress(data);
        benchmark::DoNotOptimize(size);
    }
    // Bytes per second counts input bytes, so both encoders are measured against the same amount
    // of data.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(data.size()));
    state.counters["input"] = double(data.size());
    // The ratio comes from the last iteration's output; e.g. 1000000 input bytes compressed to
    // 300000 gives 0.3.
    state.counters["ratio"] = double(size) / double(data.size());
}

// Each input is built once and cached, so both encoders run on the same bytes.
void BM_OursText(benchmark::State& s) { run(s, text_corpus(), ours); }
void BM_ZlibText(benchmark::State& s) { run(s, text_corpus(), zlib); }
void BM_OursMedia(benchmark::State& s) { run(s, media_file(), ours); }
void BM_ZlibMedia(benchmark::State& s) { run(s, media_file(), zlib); }

BENCHMARK(BM_OursText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursMedia)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibMedia)->Unit(benchmark::kMillisecond);

}  // namespace
