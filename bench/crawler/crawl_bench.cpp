// Crawl throughput of the media crawler on a generated library: 5 000
// tagged MP3s (100 artists x 5 albums x 10 tracks) and 1 000 JPEGs (20
// event folders of 50 pictures, below year folders), in a real database.
//
// One MP3 and one JPEG are made with ffmpeg; every file of the library is a
// copy, the MP3s retagged with TagLib. Printed:
//   - a full crawl from an empty database (files per second);
//   - a second full crawl with nothing changed (files per second);
//   - the parser alone over the same files, as the reference the first
//     crawl's cost per file should stay close to.
//
// Usage: bench_crawler [tracks] [pictures]
//   cmake -S . -B build -DKR_BUILD_BENCH=ON && cmake --build build
//   build/bin/bench_crawler
// Needs ffmpeg on the PATH and profiles.xml beside the program (build/bin).
// Everything lives in a temporary folder removed at exit.
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/generated_files.h"
#include "bench/support/tagged_track.h"
#include "crawler/media_crawler.h"
#include "media_types/file_type.h"
#include "metadata/media_parser.h"
#include "platform/system_services.h"
#include "sdk/configuration.h"
#include "utils/path_utils.h"

namespace {

using kr_bench::ffmpeg;
using kr_bench::read_all;
using kr_bench::write_all;
using kr_bench::write_tagged_track;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct library {
    std::vector<std::string> files;
    std::string music, photos;
};

bool make_library(const std::string& dir, int tracks, int pictures, library& lib) {
    const std::string tone = dir + "tone.mp3", picture = dir + "picture.jpg";
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "-b:a", "128k",
                 "-id3v2_version", "0", tone}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1024x768:rate=1", "-frames:v", "1", picture})) {
        std::fprintf(stderr, "ffmpeg could not make the sample files\n");
        return false;
    }
    const std::string tone_bytes = read_all(tone), picture_bytes = read_all(picture);
    lib.music = dir + "music";
    lib.photos = dir + "photos";
    for (int i = 0; i < tracks; ++i) {
        const int artist = i / 50, album = (i / 10) % 5, track = i % 10 + 1;
        const std::string a = "Artist " + std::to_string(artist), b = "Album " + std::to_string(album);
        const std::string path = lib.music + "/" + a + "/" + b + "/" + std::to_string(track) + " Track.mp3";
        if (!write_tagged_track(path, tone_bytes, "Track " + std::to_string(i), a, b, static_cast<unsigned>(track),
                                static_cast<unsigned>(1990 + artist % 30)))
            return false;
        lib.files.push_back(path);
    }
    for (int i = 0; i < pictures; ++i) {
        const int event = i / 50;
        const std::string path = lib.photos + "/" + std::to_string(2000 + event % 10) + "/Event " +
                                 std::to_string(event) + "/IMG_" + std::to_string(i) + ".jpg";
        if (!write_all(path, picture_bytes)) return false;
        lib.files.push_back(path);
    }
    return true;
}

// One crawler run to its first idle moment; seconds.
double timed_crawl(media_database& db, const std::string& db_path) {
    (void)db;
    media_crawler crawler(media_crawler_hooks(), false);
    crawler.database().open(db_path, false, true);
    const auto start = clock_type::now();
    crawler.start();
    while (!crawler.is_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double took = seconds_since(start);
    crawler.signal();
    crawler.waitfor();
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const int tracks = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int pictures = argc > 2 ? std::atoi(argv[2]) : 1000;

    char pattern[] = "/tmp/kr-bench-crawl-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::string dir = std::string(pattern) + "/";
    ::setenv("KORVELANDINE_APPDATA", dir.c_str(), 1);
    int result = 1;
    do {
        if (!load_profiles(module_folder() + "/profiles.xml")) {
            std::fprintf(stderr, "profiles.xml not found beside the program\n");
            break;
        }
        configuration::instance().load_from(dir + "korvelandine.xml", true);
        configuration::instance().update([](config_values& v) { v.general.scan_background = false; });

        library lib;
        auto start = clock_type::now();
        if (!make_library(dir, tracks, pictures, lib)) break;
        const int files = static_cast<int>(lib.files.size());
        std::printf("library: %d tracks, %d pictures made in %.1f s\n", tracks, pictures, seconds_since(start));

        const std::string db_path = dir + "media.db";
        media_database db;
        if (!db.open(db_path, true, false)) break;
        for (const auto& [folder, type] :
             {std::make_pair(lib.music, share_type_music), std::make_pair(lib.photos, share_type_photo)}) {
            media_path p;
            p.path = folder;
            p.enabled = p.visible = true;
            media_share s;
            s.type = type;
            s.enabled = true;
            p.shares.push_back(s);
            db.save_media_path(p, true);
        }

        // The parser alone, as the reference (page cache warm, as for the crawls).
        start = clock_type::now();
        crawl_root root;
        root.path = lib.photos;
        int parsed = 0;
        for (const std::string& path : lib.files) {
            media_item item;
            item.set_path(path);
            if (media_parser::parse(path, root, item)) ++parsed;
        }
        const double parse_s = seconds_since(start);

        const double first = timed_crawl(db, db_path);
        const int64_t rows = db.count_media_of_type(2) + db.count_media_of_type(1);
        configuration::instance().update([](config_values& v) { v.general.full_scan_completed = false; });
        const double second = timed_crawl(db, db_path);

        std::printf("parser alone:                 %6.2f s  %8.0f files/s  (%d parsed)\n", parse_s, files / parse_s,
                    parsed);
        std::printf("full crawl, empty database:   %6.2f s  %8.0f files/s  (%lld items stored)\n", first, files / first,
                    static_cast<long long>(rows));
        std::printf("full crawl, nothing changed:  %6.2f s  %8.0f files/s\n", second, files / second);
        std::printf("crawl cost over parse cost:   %6.2f\n", first / parse_s);
        result = rows == files ? 0 : 2;
    } while (false);

    ::nftw(
        dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return result;
}
