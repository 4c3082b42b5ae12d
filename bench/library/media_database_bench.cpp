// The media database on a library of 100 000 MEDIA rows in realistic
// folders (music by artist and album, photo folders by year and event, one
// camera folder of 1 000 pictures, videos by series and season):
//   - InsertLibrary: the crawler's pattern, insert_media of every file and
//     folder with one transaction per folder; items per second.
//   - ListThousandChildren: get_children of the 1 000-picture folder.
//   - FolderMediaThousand: get_folder_media of the same folder (the
//     crawler's comparison list).
//   - FindByPath: find_media_by_path of one file (the crawler's per-file
//     lookup).
//   - SearchTitles: search_media of the music for "love" and "night" in
//     artist, album and title (a scan of the type with LIKE).
//   - SortedArtists: the ContentDirectory's artist list ordered with the
//     UNPREFIXED collation.
//   - ReplaceThousandRows: insert_media of the 1 000 stored rows of the
//     camera folder in one transaction (a re-crawl of modified files).
//   - DeleteThousandRows: delete_media of 1 000 rows in one transaction (a
//     crawl after files left the disk); the rows are added again untimed.
//
//   cmake -S . -B build -DKR_BUILD_BENCH=ON && cmake --build build
//   build/bin/bench_library
//
// The listings copy 1 000 items while their vector grows; whether those
// blocks come from mmap (a page fault per page, 2-4 times slower) depends
// on glibc's dynamic mmap threshold, i.e. on what the process freed before.
// To compare two builds, fix it for both:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=33554432
//
// The database lives in a temporary folder that is removed at exit.
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "library/sort_keys.h"
#include "utils/path_utils.h"

namespace {

constexpr int library_size = 100000;

const char* const words[] = {"Night",  "Love",  "Summer", "River", "Blue",  "Fire",  "Dream",  "Rain",  "Heart",
                             "Road",   "Light", "Stone",  "Wild",  "Gold",  "Time",  "Ocean",  "Dance", "Shadow",
                             "Winter", "Song",  "Star",   "Home",  "Glass", "Storm", "Silver", "Echo"};
constexpr int word_count = sizeof(words) / sizeof(words[0]);

std::string phrase(int n, int length) {
    std::string s = n % 7 == 0 ? "The " : "";
    for (int i = 0; i < length; ++i) {
        if (i) s += ' ';
        s += words[(n / (i * 3 + 1) + i * 11) % word_count];
    }
    return s;
}

class temp_dir {
public:
    temp_dir() {
        char pattern[] = "/tmp/kr-bench-db-XXXXXX";
        if (::mkdtemp(pattern)) path_ = std::string(pattern) + "/";
    }
    ~temp_dir() {
        if (!path_.empty()) {
            ::nftw(
                path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

temp_dir& scratch() {
    static temp_dir dir;
    return dir;
}

// One folder of the library and what it holds.
struct folder_plan {
    std::string path;
    int64_t share;
    int32_t type;  // of the files
    int files;
};

std::vector<folder_plan> library_plan() {
    std::vector<folder_plan> plan;
    int rows = 0;
    // The camera folder with 1 000 pictures.
    plan.push_back({"/srv/photos/Camera", 1, object_type_picture, 1000});
    rows += 1001;
    // Videos: 40 series with 4 seasons of 12 episodes.
    for (int s = 0; s < 40; ++s) {
        for (int season = 1; season <= 4; ++season) {
            plan.push_back(
                {"/srv/videos/" + phrase(s, 2) + " " + std::to_string(s) + "/Season " + std::to_string(season), 3,
                 object_type_video, 12});
            rows += 13;
        }
    }
    // Photos: years and events of 40 pictures.
    for (int e = 0; rows < library_size / 4; ++e) {
        plan.push_back({"/srv/photos/" + std::to_string(2000 + e % 24) + "/" + phrase(e, 2) + " " + std::to_string(e),
                        1, object_type_picture, 40});
        rows += 41;
    }
    // Music: artists with albums of 12 tracks, until the library is full.
    for (int a = 0; rows < library_size; ++a) {
        for (int album = 0; album < 4 && rows < library_size; ++album) {
            const int tracks = std::min(12, library_size - rows - 1);
            if (tracks <= 0) {
                rows = library_size;
                break;
            }
            plan.push_back({"/srv/music/" + phrase(a, 2) + " " + std::to_string(a) + "/" + phrase(a * 4 + album, 3), 2,
                            object_type_audio_track, tracks});
            rows += tracks + 1;
        }
    }
    return plan;
}

// Fills the database as the crawler does; the number of rows written.
int64_t fill_library(media_database& db) {
    int64_t written = 0;
    int n = 0;
    for (const folder_plan& f : library_plan()) {
        media_db_transaction transaction(db);
        transaction.begin();
        media_item folder;
        folder.set_path(f.path);
        folder.type = object_type_storage_folder;
        folder.title = path_file_name(f.path);
        folder.parent_row_id = f.share;
        db.insert_media(folder, f.share);
        ++written;
        for (int i = 0; i < f.files; ++i, ++n) {
            media_item m;
            m.type = f.type;
            m.parent_row_id = folder.row_id;
            m.file_size = 3000000 + n;
            m.last_modification = 1600000000 + n;
            m.title = phrase(n, 3);
            m.track_index = i + 1;
            m.album_index = 1;
            m.date = std::to_string(2000 + n % 24) + "-06-15";
            if (f.type == object_type_audio_track) {
                m.set_path(f.path + "/" + std::to_string(i + 1) + " " + m.title + ".mp3");
                m.album = path_file_name(f.path);
                m.artist = path_file_name(f.path.substr(0, f.path.rfind('/')));
                m.performer = m.artist;
                m.genre = words[n % 5];
                m.audio_codec = "mp3";
                m.audio_bitrate = 320;
                m.channels = 2;
                m.sample_rate = 44100;
                m.duration = 200 + n % 100;
            } else if (f.type == object_type_picture) {
                m.set_path(f.path + "/IMG_" + std::to_string(n) + ".jpg");
                m.width = n % 3 ? 4000 : 3000;
                m.height = n % 3 ? 3000 : 4000;
            } else {
                m.set_path(f.path + "/Episode " + std::to_string(i + 1) + ".mkv");
                m.video_codec = "h264";
                m.video_bitrate = 4500.5;
                m.frames_per_second = 23.976023976;
                m.width = 1920;
                m.height = 1080;
                m.duration = 2700;
            }
            db.insert_media(m, f.share);
            ++written;
        }
        transaction.end(true);
    }
    return written;
}

// The filled database shared by the read benchmarks.
const std::string& library_file() {
    static const std::string path = [] {
        set_mute_prefixes({"The", "Das", "Le", "La", "Les", "L'"});
        const std::string file = scratch().path() + "library.db";
        media_database db;
        db.open(file, true, false);
        fill_library(db);
        return file;
    }();
    return path;
}

void InsertLibrary(benchmark::State& state) {
    int64_t rows = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = scratch().path() + "insert" + std::to_string(round++) + ".db";
        media_database db;
        db.open(file, true, false);
        state.ResumeTiming();
        rows += fill_library(db);
        state.PauseTiming();
        db.close();
        ::unlink(file.c_str());
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(rows);
}
BENCHMARK(InsertLibrary)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

struct open_library {
    open_library() { db.open(library_file(), false, false); }
    media_database db;
};

void ListThousandChildren(benchmark::State& state) {
    open_library lib;
    media_item camera;
    lib.db.find_media_by_path("/srv/photos/Camera", 1, camera);
    for (auto _ : state) {
        std::vector<media_item> children;
        lib.db.get_children(1, camera.row_id, children);
        if (children.size() != 1000) state.SkipWithError("the camera folder does not hold 1000 rows");
        benchmark::DoNotOptimize(children.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(ListThousandChildren)->Unit(benchmark::kMillisecond);

void FolderMediaThousand(benchmark::State& state) {
    open_library lib;
    for (auto _ : state) {
        std::vector<media_item> rows;
        lib.db.get_folder_media("/srv/photos/Camera", 1, rows);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(FolderMediaThousand)->Unit(benchmark::kMillisecond);

void FindByPath(benchmark::State& state) {
    open_library lib;
    std::vector<media_item> some;
    lib.db.get_folder_media("/srv/photos/Camera", 1, some);
    std::size_t i = 0;
    for (auto _ : state) {
        media_item m;
        lib.db.find_media_by_path(some[i++ % some.size()].path, 1, m);
        benchmark::DoNotOptimize(m.row_id);
    }
}
BENCHMARK(FindByPath)->Unit(benchmark::kMicrosecond);

void SearchTitles(benchmark::State& state) {
    open_library lib;
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<media_item> rows;
        lib.db.search_media(object_type_audio_track, {"MEDIA.ARTIST", "MEDIA.ALBUM", "MEDIA.TITLE"}, {"love", "night"},
                            {"MEDIA.ARTIST", "MEDIA.ALBUM", "MEDIA.TRACK_INDEX", "MEDIA.TITLE"}, rows);
        found = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(SearchTitles)->Unit(benchmark::kMillisecond);

void SortedArtists(benchmark::State& state) {
    open_library lib;
    std::size_t artists = 0;
    for (auto _ : state) {
        artists = 0;
        for (CppSQLite3Query q = lib.db.execute_query(
                 "select distinct MEDIA.ARTIST from MEDIA where MEDIA.TYPE=2 order by lower(MEDIA.ARTIST) COLLATE "
                 "UNPREFIXED");
             !q.eof(); q.nextRow()) {
            ++artists;
        }
    }
    state.counters["artists"] = static_cast<double>(artists);
}
BENCHMARK(SortedArtists)->Unit(benchmark::kMillisecond);

void ReplaceThousandRows(benchmark::State& state) {
    open_library lib;
    std::vector<media_item> rows;
    lib.db.get_folder_media("/srv/photos/Camera", 1, rows);
    for (auto _ : state) {
        media_db_transaction transaction(lib.db);
        transaction.begin();
        for (media_item& m : rows) lib.db.insert_media(m, 1);
        transaction.end(true);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(ReplaceThousandRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void DeleteThousandRows(benchmark::State& state) {
    open_library lib;
    std::vector<media_item> originals;
    lib.db.get_folder_media("/srv/photos/Camera", 1, originals);
    for (media_item& m : originals) {
        m.set_path(path_folder(m.path) + "Gone " + m.file_name);
        m.row_id = -1;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<media_item> rows = originals;
        {
            media_db_transaction transaction(lib.db);
            transaction.begin();
            for (media_item& m : rows) lib.db.insert_media(m, 1);
            transaction.end(true);
        }
        state.ResumeTiming();
        media_db_transaction transaction(lib.db);
        transaction.begin();
        for (const media_item& m : rows) lib.db.delete_media(m);
        transaction.end(true);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(originals.size()));
}
BENCHMARK(DeleteThousandRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
