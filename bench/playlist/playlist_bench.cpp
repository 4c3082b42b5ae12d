// Browse of the user's playlists (M3U files of the playlists folder) over a
// generated library, in process (the ContentDirectory's Browse action, its
// DIDL-Lite answer included; no network):
//   - pages: a page of 10 of playlists of 60, 6 000 and 95 808 entries
//     (10 KB, 1 MB and 16 MB files) over a library of --folders (default
//     4800) album folders of 20 tracks: the CPU of the first page (nothing
//     kept yet, a new provider), of the next page, and of a page from the
//     middle;
//   - first: one first page of the playlist of --entries entries (60, 6000
//     or 95808) of the pages library, in a new provider (to be profiled:
//     valgrind --tool=callgrind --toggle-collect='media_provider::browse_children_page*');
//   - clients: --clients (default 8) clients that open the playlist of
//     --entries (default 95808) entries at once, each on its own thread, in
//     a new provider (nothing read yet), then one client alone: each
//     client's wait for its first page and the CPU of the process, per
//     round (--rounds, default 3);
//   - missing: the playlist of --entries (default 6000) entries of the pages
//     library with the file of one of its listed entries gone (moved aside
//     for the run, its row kept, as a file that went while the server was
//     off): CPU per page of 10 over 20 pages at 10, 20, ... (median), then
//     the same with the file back;
//   - vanish: a playlist of 500 entries of the pages library, read once
//     (kept), then the file of entry 350 gone: a walk by pages of 100 from
//     the start, twice (TotalMatches of each page, entries listed twice);
//     then the file back and a walk again;
//   - walk: a control point walks the whole tree from the root, every
//     container in pages of --page (default 100) children, over a library
//     of --folders (default 300) album folders of 20 tracks beside
//     --playlists (default 160) playlists of about 1 MB (6 000 entries);
//     with --first-page-only only the first page of every container. Prints
//     the containers walked, the requests, seconds and CPU seconds.
//
//   build/bin/bench_playlist pages|first|clients|missing|vanish [--folders N] [--library FOLDER]
//                            [--entries N] [--clients N] [--rounds N]
//   build/bin/bench_playlist walk [--page N] [--first-page-only] [--folders N] [--playlists N]
//                                 [--library FOLDER]
//
// --library makes the library and the playlists in that folder once and
// uses them again at the next runs with the same settings (one folder per
// mode: another build of the program can be measured on the same files);
// without it they are made in a temporary folder, removed at the end
// (KR_BENCH_KEEP=1 keeps it). pages, first, clients, missing and vanish
// share one library.
// The files hold one byte (the rows are what the crawler would store): no
// crawler runs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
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

// The playlists of the pages library, by their number of entries.
const std::vector<std::size_t> page_sizes = {60, 6000, 95808};

// Makes the pages library and its playlists "p60", "p6000" and "p95808"
// (once with --library).
void make_pages_library(const std::string& db_path, int folders) {
    if (!made_before("pages-" + std::to_string(folders))) {
        const std::vector<track_file> tracks = build_library(db_path, folders);
        for (std::size_t n : page_sizes) write_playlist("p" + std::to_string(n), n, tracks, static_cast<unsigned>(n));
        std::ofstream{made_mark_};
    }
}

std::string playlist_path(const std::string& name) {
    return configuration::instance().playlists_folder() + name + ".m3u";
}

double median_ms(std::vector<double> seconds) {
    std::sort(seconds.begin(), seconds.end());
    return seconds.empty() ? 0 : seconds[seconds.size() / 2] * 1000;
}

int run_first(const std::string& db_path, int folders, std::size_t entries) {
    make_pages_library(db_path, folders);
    let_files_settle();
    const std::string name = "p" + std::to_string(entries);
    media_provider provider(nullptr, db_path);
    const std::string id = playlist_id(provider, name);
    const double t0 = cpu_seconds();
    const std::string total = browse(provider, id, 0, 10).at("TotalMatches");
    std::printf("first page of %s: %.2f ms CPU, TotalMatches %s\n", name.c_str(), (cpu_seconds() - t0) * 1000,
                total.c_str());
    return 0;
}

// Clients that each ask for the first page of the playlist at once; the
// wait of each and the CPU of the process.
void clients_at_once(const std::string& db_path, const std::string& name, int clients) {
    media_provider provider(nullptr, db_path);
    const std::string id = playlist_id(provider, name);
    std::vector<double> waits(static_cast<std::size_t>(clients));
    std::vector<std::string> totals(static_cast<std::size_t>(clients));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            ++ready;
            while (!go) std::this_thread::yield();
            const double w0 = wall_seconds();
            totals[static_cast<std::size_t>(c)] = browse(provider, id, 0, 10).at("TotalMatches");
            waits[static_cast<std::size_t>(c)] = wall_seconds() - w0;
        });
    }
    while (ready < clients) std::this_thread::yield();
    const double c0 = cpu_seconds();
    go = true;
    for (std::thread& t : threads) t.join();
    const double cpu = cpu_seconds() - c0;
    std::sort(waits.begin(), waits.end());
    std::printf("%2d client(s): CPU %7.1f ms; first page after (ms):", clients, cpu * 1000);
    for (double w : waits) std::printf(" %.0f", w * 1000);
    std::printf("; TotalMatches %s%s\n", totals[0].c_str(),
                std::all_of(totals.begin(), totals.end(), [&](const std::string& t) { return t == totals[0]; })
                    ? ""
                    : " (not all the same)");
}

int run_clients(const std::string& db_path, int folders, std::size_t entries, int clients, int rounds) {
    make_pages_library(db_path, folders);
    let_files_settle();
    const std::string name = "p" + std::to_string(entries);
    std::printf("the first page of 10 of %s (%zu entries), nothing read yet\n", name.c_str(), entries);
    for (int r = 0; r < rounds; ++r) {
        clients_at_once(db_path, name, clients);
        clients_at_once(db_path, name, 1);
    }
    return 0;
}

// The first entry of a playlist file whose file exists.
std::string first_existing_entry(const std::string& name, std::size_t from) {
    playlist file;
    file.read_m3u(playlist_path(name));
    for (std::size_t i = from; i < file.entries.size(); ++i) {
        if (std::filesystem::exists(file.entries[i].path)) return file.entries[i].path;
    }
    std::fprintf(stderr, "no entry with a file in %s\n", name.c_str());
    std::exit(1);
}

// A file moved aside for as long as it lives.
class file_aside {
public:
    explicit file_aside(std::string path) : path_(std::move(path)) {
        if (std::rename(path_.c_str(), (path_ + ".aside").c_str()) != 0) std::exit(1);
    }
    ~file_aside() { back(); }
    void back() {
        if (!path_.empty()) std::rename((path_ + ".aside").c_str(), path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

// CPU per page of 10 at 10, 20, ... (20 pages; median), after a first page.
double cpu_per_page(media_provider& provider, const std::string& id) {
    browse(provider, id, 0, 10);
    std::vector<double> pages;
    for (int p = 1; p <= 20; ++p) {
        const double t0 = cpu_seconds();
        browse(provider, id, p * 10, 10);
        pages.push_back(cpu_seconds() - t0);
    }
    return median_ms(pages);
}

int run_missing(const std::string& db_path, int folders, std::size_t entries) {
    make_pages_library(db_path, folders);
    let_files_settle();
    const std::string name = "p" + std::to_string(entries);
    file_aside gone(first_existing_entry(name, entries / 2));
    // Pages of the playlist in a new provider (nothing kept yet).
    const auto measure = [&](const char* files) {
        media_provider provider(nullptr, db_path);
        const std::string id = playlist_id(provider, name);
        const double ms = cpu_per_page(provider, id);
        const std::string total = browse(provider, id, 0, 10).at("TotalMatches");
        std::printf("%s, %s %.2f ms CPU per page of 10 (median of 20), TotalMatches %s\n", name.c_str(), files, ms,
                    total.c_str());
    };
    measure("one listed file gone:");
    gone.back();
    measure("every file there:    ");
    return 0;
}

// A walk by pages of 100 from the start: TotalMatches of each page, and the
// entries listed (ids) more often than the playlist names them.
void walk_pages(media_provider& provider, const std::string& id, const char* what) {
    std::printf("%-34s TotalMatches", what);
    std::map<std::string, int> seen;
    int listed = 0;
    for (int64_t start = 0;; start += 100) {
        const argument_map out = browse(provider, id, start, 100);
        std::printf(" %s", out.at("TotalMatches").c_str());
        const std::string& didl = out.at("Result");
        const std::string mark = "<item id=\"";
        for (std::size_t at = didl.find(mark); at != std::string::npos; at = didl.find(mark, at)) {
            at += mark.size();
            const std::string item = didl.substr(at, didl.find('"', at) - at);
            ++seen[item.substr(item.rfind('$') + 1)];
            ++listed;
        }
        if (std::stol(out.at("NumberReturned")) == 0 || start + 100 >= std::stoll(out.at("TotalMatches"))) break;
    }
    int twice = 0;
    for (const auto& s : seen) twice += s.second - 1;
    std::printf("; %d listed, %d listed twice\n", listed, twice);
}

int run_vanish(const std::string& db_path, int folders) {
    make_pages_library(db_path, folders);
    // 500 distinct entries that have a file (from the big playlist).
    playlist big;
    big.read_m3u(playlist_path("p95808"));
    std::string text = "#EXTM3U\r\n\r\n";
    std::vector<std::string> paths;
    for (const playlist_entry& e : big.entries) {
        if (paths.size() == 500) break;
        if (!std::filesystem::exists(e.path)) continue;
        paths.push_back(e.path);
        text += "#EXTINF:215," + e.artist + "-" + e.title + "\r\n" + e.path + "\r\n\r\n";
    }
    std::ofstream(playlist_path("p500"), std::ios::binary) << text;
    let_files_settle();
    media_provider provider(nullptr, db_path);
    const std::string id = playlist_id(provider, "p500");
    walk_pages(provider, id, "every file there:");
    {
        file_aside gone(paths[350]);
        walk_pages(provider, id, "the file of entry 350 gone:");
        walk_pages(provider, id, "again:");
    }
    walk_pages(provider, id, "the file back:");
    std::remove(playlist_path("p500").c_str());
    return 0;
}

int run_pages(const std::string& db_path, int folders) {
    const std::vector<std::size_t>& sizes = page_sizes;
    make_pages_library(db_path, folders);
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
    std::size_t entries = 0;
    int clients = 8;
    int rounds = 3;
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
        } else if (a == "--entries" && i + 1 < argc) {
            entries = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (a == "--clients" && i + 1 < argc) {
            clients = std::atoi(argv[++i]);
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
        }
    }
    const std::vector<std::string> modes = {"pages", "first", "clients", "missing", "vanish", "walk"};
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        std::fprintf(stderr,
                     "usage: bench_playlist pages|first|clients|missing|vanish|walk [--page N] [--first-page-only] "
                     "[--folders N] [--playlists N] [--entries N] [--clients N] [--rounds N] [--library FOLDER]\n");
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
    const int pages_folders = folders >= 0 ? folders : 4800;
    int rc = 0;
    if (mode == "pages") {
        rc = run_pages(db_path, pages_folders);
    } else if (mode == "first") {
        rc = run_first(db_path, pages_folders, entries != 0 ? entries : 95808);
    } else if (mode == "clients") {
        rc = run_clients(db_path, pages_folders, entries != 0 ? entries : 95808, clients, rounds);
    } else if (mode == "missing") {
        rc = run_missing(db_path, pages_folders, entries != 0 ? entries : 6000);
    } else if (mode == "vanish") {
        rc = run_vanish(db_path, pages_folders);
    } else {
        rc = run_walk(db_path, page, first_page_only, folders >= 0 ? folders : 300, playlists);
    }
    std::error_code ignored;
    if (library.empty() && std::getenv("KR_BENCH_KEEP") == nullptr) {
        std::filesystem::remove_all(root_, ignored);
    } else {
        std::printf("kept: %s\n", root_.c_str());
    }
    return rc;
}
