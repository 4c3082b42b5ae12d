// Browse of the user's playlists (M3U files of the playlists folder) over a
// generated library, in process (the ContentDirectory's Browse action, its
// DIDL-Lite answer included; no network):
//   - pages: a page of 10 of playlists of 60, 6 000 and 95 808 entries
//     (10 KB, 1 MB and 16 MB files) over a library of --folders (default
//     4800) album folders of 20 tracks: the CPU of the first page (nothing
//     kept yet, a new provider), of the next page, and of a page from the
//     middle;
//   - walk: a control point walks the whole tree from the root, every
//     container in pages of --page (default 100) children, over a library
//     of --folders (default 300) album folders of 20 tracks beside
//     --playlists (default 160) playlists of about 1 MB (6 000 entries);
//     with --first-page-only only the first page of every container. Prints
//     the containers walked, the requests, seconds and CPU seconds.
//
//   build/bin/bench_playlist pages [--folders N] [--library FOLDER]
//   build/bin/bench_playlist walk [--page N] [--first-page-only] [--folders N] [--playlists N]
//                                 [--library FOLDER]
//
// --library makes the library and the playlists in that folder once and
// uses them again at the next runs with the same settings (one folder per
// mode: another build of the program can be measured on the same files);
// without it they are made in a temporary folder, removed at the end
// (KR_BENCH_KEEP=1 keeps it).
// The files hold one byte (the rows are what the crawler would store): no
// crawler runs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/track_row.h"
#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "sdk/configuration.h"
#include "sdk/playlist.h"

namespace {

std::string root_;
std::string made_mark_;

double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct track_file {
    std::string path;
    std::string artist;
    std::string title;
};

// A music share of `folders` album folders ("Artist a/Album b") of 20
// tracks each, files and rows.
std::vector<track_file> build_library(const std::string& db_path, int folders) {
    media_database db;
    if (!db.open(db_path, true, false)) std::exit(1);
    const std::string music = root_ + "music/";
    const int64_t share = kr_bench::add_music_share(db, music);
    std::vector<track_file> tracks;
    media_db_transaction tr(db);
    tr.begin();
    for (int f = 0; f < folders; ++f) {
        const std::string artist = "Artist number " + std::to_string(f / 3);
        const std::string album = "Album called number " + std::to_string(f);
        const std::string artist_folder = music + artist;
        const std::string folder = artist_folder + "/" + album;
        std::filesystem::create_directories(folder);
        media_item af;
        af.set_path(artist_folder);
        af.type = object_type_storage_folder;
        af.title = artist;
        af.parent_row_id = share;
        if (f % 3 == 0) db.insert_media(af, share);
        media_item row;
        row.set_path(folder);
        row.type = object_type_storage_folder;
        row.title = album;
        row.parent_row_id = share;
        db.insert_media(row, share);
        for (int t = 0; t < 20; ++t) {
            char name[96];
            std::snprintf(name, sizeof name, "%02d Some Song Title Number %d.mp3", t + 1, t);
            const std::string path = folder + "/" + name;
            std::ofstream(path).put('x');
            const media_item m = kr_bench::insert_track_row(
                db, share, row.row_id, path, "Some Song Title Number " + std::to_string(t), artist, album, t + 1, 1);
            tracks.push_back(track_file{path, artist, m.title});
        }
    }
    tr.end(true);
    return tracks;
}

// A playlist of `entries` entries, the tracks in a shuffled order (repeated
// when there are more entries than tracks), one in 20 a file that does not
// exist.
void write_playlist(const std::string& name, std::size_t entries, const std::vector<track_file>& tracks,
                    unsigned seed) {
    std::vector<std::size_t> order(tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    std::string text = "#EXTM3U\r\n\r\n";
    for (std::size_t i = 0; i < entries; ++i) {
        const track_file& t = tracks[order[i % order.size()]];
        text += "#EXTINF:215," + t.artist + "-" + t.title + "\r\n";
        text += (i % 20 == 7 ? t.path + ".gone" : t.path) + "\r\n\r\n";
    }
    const std::string folder = configuration::instance().playlists_folder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + name + ".m3u", std::ios::binary) << text;
}

argument_map browse(media_provider& provider, const std::string& id, int64_t start, int64_t count) {
    argument_map in{{"ObjectID", id},
                    {"BrowseFlag", "BrowseDirectChildren"},
                    {"Filter", "*"},
                    {"StartingIndex", std::to_string(start)},
                    {"RequestedCount", std::to_string(count)},
                    {"SortCriteria", ""}};
    argument_map out;
    provider.process_action("", "Browse", in, out);
    return out;
}

// The id of the playlist of that name below the music tree's playlist node.
std::string playlist_id(media_provider& provider, const std::string& name) {
    std::vector<media_item> list;
    provider.list_children("", "M2$M2", "", "", 0, 0, list);
    for (const media_item& m : list) {
        if (m.title == name) return m.id;
    }
    std::fprintf(stderr, "no playlist %s\n", name.c_str());
    std::exit(1);
}

// Playlist files written a moment ago are read anew at every page until
// they have settled (a second): the playlists of a library are older.
void let_files_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

// Whether the library and playlists of these settings were made in the
// folder before (--library), else makes the mark for when they are.
bool made_before(const std::string& what) {
    const std::string mark = root_ + "complete-" + what;
    if (std::filesystem::exists(mark)) return true;
    made_mark_ = mark;
    return false;
}

int run_pages(const std::string& db_path, int folders) {
    const std::vector<std::size_t> sizes = {60, 6000, 95808};
    if (!made_before("pages-" + std::to_string(folders))) {
        const std::vector<track_file> tracks = build_library(db_path, folders);
        for (std::size_t n : sizes) write_playlist("p" + std::to_string(n), n, tracks, static_cast<unsigned>(n));
        std::ofstream{made_mark_};
    }
    let_files_settle();
    std::printf("library: %d tracks; page of 10, CPU ms per Browse (median of 5)\n", folders * 20);
    std::printf("%-10s %-10s %14s %14s %14s %8s\n", "entries", "file KB", "first page", "next page", "middle page",
                "total");
    for (std::size_t n : sizes) {
        const std::string name = "p" + std::to_string(n);
        struct stat st {};
        ::stat((configuration::instance().playlists_folder() + name + ".m3u").c_str(), &st);
        std::vector<double> first, next, middle;
        std::string total;
        for (int round = 0; round < 5; ++round) {
            media_provider provider(nullptr, db_path);
            const std::string id = playlist_id(provider, name);
            double t0 = cpu_seconds();
            total = browse(provider, id, 0, 10).at("TotalMatches");
            first.push_back(cpu_seconds() - t0);
            t0 = cpu_seconds();
            browse(provider, id, 10, 10);
            next.push_back(cpu_seconds() - t0);
            t0 = cpu_seconds();
            browse(provider, id, static_cast<int64_t>(n / 2), 10);
            middle.push_back(cpu_seconds() - t0);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2] * 1000;
        };
        playlist parsed;
        const double r0 = cpu_seconds();
        parsed.read_m3u(configuration::instance().playlists_folder() + name + ".m3u");
        const double read_ms = (cpu_seconds() - r0) * 1000;
        std::printf("%-10zu %-10lld %14.2f %14.2f %14.2f %8s   (reading the file alone: %.2f ms)\n", n,
                    static_cast<long long>(st.st_size / 1024), median(first), median(next), median(middle),
                    total.c_str(), read_ms);
    }
    return 0;
}

int run_walk(const std::string& db_path, int page, bool first_page_only, int folders, int playlists) {
    if (!made_before("walk-" + std::to_string(folders) + "-" + std::to_string(playlists))) {
        const std::vector<track_file> tracks = build_library(db_path, folders);
        for (int i = 0; i < playlists; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "list %03d", i);
            write_playlist(name, 6000, tracks, static_cast<unsigned>(i + 1));
        }
        std::ofstream{made_mark_};
    }
    let_files_settle();
    media_provider provider(nullptr, db_path);
    std::deque<std::string> pending{"0"};
    long containers = 0, requests = 0, objects = 0;
    const double w0 = wall_seconds();
    const double c0 = cpu_seconds();
    while (!pending.empty()) {
        const std::string id = pending.front();
        pending.pop_front();
        ++containers;
        for (int64_t start = 0;; start += page) {
            const argument_map out = browse(provider, id, start, page);
            ++requests;
            const std::string& didl = out.at("Result");
            const std::string mark = "<container id=\"";
            for (std::size_t at = didl.find(mark); at != std::string::npos; at = didl.find(mark, at)) {
                at += mark.size();
                pending.push_back(didl.substr(at, didl.find('"', at) - at));
            }
            const long returned = std::stol(out.at("NumberReturned"));
            objects += returned;
            if (first_page_only || returned == 0 || start + page >= std::stoll(out.at("TotalMatches"))) break;
        }
    }
    std::printf(
        "walk (%d folders, %d playlists of 6000 entries, pages of %d%s): %ld containers, %ld requests, "
        "%ld objects, %.2f s, %.2f s CPU\n",
        folders, playlists, page, first_page_only ? ", first page only" : "", containers, requests, objects,
        wall_seconds() - w0, cpu_seconds() - c0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 2 ? argv[1] : "";
    int page = 100;
    bool first_page_only = false;
    int folders = -1;
    int playlists = 160;
    std::string library;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--page" && i + 1 < argc) {
            page = std::atoi(argv[++i]);
        } else if (a == "--first-page-only") {
            first_page_only = true;
        } else if (a == "--folders" && i + 1 < argc) {
            folders = std::atoi(argv[++i]);
        } else if (a == "--playlists" && i + 1 < argc) {
            playlists = std::atoi(argv[++i]);
        } else if (a == "--library" && i + 1 < argc) {
            library = argv[++i];
        }
    }
    if (mode != "pages" && mode != "walk") {
        std::fprintf(stderr,
                     "usage: bench_playlist pages | walk [--page N] [--first-page-only] [--folders N] "
                     "[--playlists N] [--library FOLDER]\n");
        return 2;
    }
    char tmpl[] = "/tmp/kr_playlist_bench_XXXXXX";
    if (!library.empty()) {
        std::filesystem::create_directories(library);
        root_ = std::filesystem::absolute(library).string() + "/";
    } else if (::mkdtemp(tmpl) != nullptr) {
        root_ = std::string(tmpl) + "/";
    } else {
        return 1;
    }
    ::setenv("KORVELANDINE_APPDATA", root_.c_str(), 1);
    load_profiles(configuration::instance().install_folder() + "profiles.xml");
    const std::string db_path = root_ + "media.db";
    const int rc = mode == "pages" ? run_pages(db_path, folders >= 0 ? folders : 4800)
                                   : run_walk(db_path, page, first_page_only, folders >= 0 ? folders : 300, playlists);
    std::error_code ignored;
    if (library.empty() && std::getenv("KR_BENCH_KEEP") == nullptr) {
        std::filesystem::remove_all(root_, ignored);
    } else {
        std::printf("kept: %s\n", root_.c_str());
    }
    return rc;
}
