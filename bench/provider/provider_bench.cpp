// The MediaServer on a running UPnP server over a generated library:
//   - Browse requests per second (one SOAP request per connection, as
//     renderers send them) on a container of 1000 tracks, for a page of
//     100 and for the whole container at once, from 1 and 4 clients;
//     (also the provider's own share of a Browse, in process);
//   - file download throughput over loopback (sendfile), whole and by a
//     range, for a 256 MiB file, against a bare sendfile server on the
//     same file (the floor of what any HTTP server can do here), with the
//     crawler pause that every download asks for, and that pause alone
//     per call.
// With "--serve SECONDS" it only serves the library that long (printing
// its port and uuid), for checks with a real control point.
//
//   scripts/in-netns.sh build/bin/bench_provider [--serve 60]
// Runs only inside a private network namespace: the server announces
// itself by SSDP multicast.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/loopback_exchange.h"
#include "bench/support/track_row.h"
#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "provider/media_server.h"
#include "sdk/configuration.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_server.h"

namespace {

// The device uuid appears in the SOAP control URL, in every download URL and in the media_server
// registration in main. All three must carry the same value.
const char* const uuid = "0d1e2f30-4152-4637-8899-aabbccddeeff";
// The ContentDirectory service type serves both as the namespace of the Browse element and as the
// prefix of the SOAPACTION header.
const char* const cds_type = "urn:schemas-upnp-org:service:ContentDirectory:1";

// The temporary root, ending in a slash, is set by main from mkdtemp. It also becomes
// KORVELANDINE_APPDATA, build_library puts media.db and music/ below it, and main removes the
// whole tree at the end.
std::string folder_;

// Fills one 1 MiB block with the pattern i % 251 and writes it repeatedly, cutting the last write
// to what remains. For example, 4096 bytes takes one short write and 256 MiB takes 256 full
// blocks. A size of 0 leaves an empty, truncated file, and write errors go unchecked.
void write_file(const std::string& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i % 251);
    while (size > 0) {
        const std::size_t n = std::min(size, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// A library: one music share with a folder of 1000 tracks and a big file.
std::string build_library(const std::string& root, int64_t& folder_row, int64_t& big_row) {
    const std::string db_path = root + "media.db";
    media_database db;
    // Without the database nothing can be measured, so a failed open ends the process with status
    // 1.
    if (!db.open(db_path, true, false)) std::exit(1);
    const int64_t share = kr_bench::add_music_share(db, root + "music/");
    ::mkdir((root + "music").c_str(), 0700);
    ::mkdir((root + "music/Many").c_str(), 0700);
    // The folder row is inserted on its own, before the transaction, because its row_id is needed
    // as the parent of every track row.
    media_item folder;
    folder.set_path(root + "music/Many");
    folder.type = object_type_storage_folder;
    folder.title = "Many";
    folder.parent_row_id = share;
    db.insert_media(folder, share);
    folder_row = folder.row_id;
    media_db_transaction tr(db);
    tr.begin();
    for (int i = 0; i < 1000; ++i) {
        char name[64];
        // With %04d the names run from Track 0000.mp3 to Track 0999.mp3. Each file is 4096 bytes,
        // the same file_size given to its row, and track indexes run from 1 to 1000.
        std::snprintf(name, sizeof name, "Track %04d.mp3", i);
        const std::string path = root + "music/Many/" + name;
        write_file(path, 4096);
        kr_bench::insert_track_row(db, share, folder.row_id, path, "Track number " + std::to_string(i), "Some Artist",
                                   "Some Album", i + 1, 4096);
    }
    tr.end(true);
    const std::string big = root + "music/big.mp3";
    // 256u << 20 is 268435456 bytes. The file lies directly in music/, not in Many, so the Browse
    // of Many still counts exactly 1000 children.
    write_file(big, 256u << 20);
    media_item m;
    m.set_path(big);
    m.type = object_type_audio_track;
    m.title = "Big";
    m.file_size = 256 << 20;
    m.audio_codec = "mp3";
    m.parent_row_id = share;
    db.insert_media(m, share);
    // The big file's row id becomes part of the download URL built in bench_download.
    big_row = m.row_id;
    return db_path;
}

// One request on a new connection; the bytes of the answer (0 on failure).
std::size_t exchange(int port, const std::string& request, std::string* out = nullptr) {
    // Each thread gets its own 1 MiB receive buffer, allocated once and reused by all its
    // exchanges, so concurrent Browse clients never share one.
    static thread_local std::vector<char> buffer(1 << 20);
    return kr_bench::loopback_exchange(port, request, buffer, out);
}

// Builds a BrowseDirectChildren request with filter * and no sort, and Content-Length is the
// body's byte count. By the ContentDirectory standard, a RequestedCount of 0 asks for all
// children.
std::string browse_request(const std::string& id, int start, int count) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"" +
        std::string(cds_type) + "\"><ObjectID>" + id +
        "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>" +
        std::to_string(start) + "</StartingIndex><RequestedCount>" + std::to_string(count) +
        "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    return "POST /ContentDirectory/control.xml?uuid=" + std::string(uuid) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPACTION: \"" + cds_type +
           "#Browse\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Does one untimed, checked exchange. Then `clients` threads draw tickets from a shared counter,
// so exactly `requests` exchanges run whatever the thread count. The rate is requests divided by
// wall time.
void bench_browse(int port, const std::string& id, int count, int clients, int requests) {
    const std::string request = browse_request(id, 0, count);
    std::string sample;
    exchange(port, request, &sample);  // warm the caches
    // Checks that the id names the 1000-track folder; an error answer or wrong id stops the run
    // instead of timing failures.
    if (sample.find("<TotalMatches>1000</TotalMatches>") == std::string::npos) {
        std::printf("unexpected Browse answer: %.200s\n", sample.c_str());
        std::exit(1);
    }
    std::atomic<int> next{0};
    std::atomic<std::size_t> bytes{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (next.fetch_add(1) < requests) bytes += exchange(port, request);
        });
    }
    for (auto& t : threads) t.join();
    const double s = seconds_since(start);
    std::printf("Browse 1000 children, RequestedCount %4d, %d client(s): %7.0f requests/s (%.1f KiB per answer)\n",
                count, clients, requests / s, bytes.load() / 1024.0 / requests);
}

// One untimed GET, then `rounds` timed ones of the big file, with a Range header only when range
// is non-empty. Throughput counts all received bytes, headers included. For "bytes=1048576-" each
// answer carries the file from its second MiB on.
void bench_download(int port, int64_t row, const std::string& range, int rounds) {
    const std::string request = "GET /download/file/" + std::string(uuid) + "/default/" + std::to_string(row) +
                                "/big.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                (range.empty() ? "" : "Range: " + range + "\r\n") + "\r\n";
    exchange(port, request);
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) bytes += exchange(port, request);
    const double s = seconds_since(start);
    std::printf("Download %-18s %d x: %8.1f MiB/s\n", range.empty() ? "whole 256 MiB" : range.c_str(), rounds,
                bytes / s / (1 << 20));
}

// A bare server for the baseline: per connection, the request read up to
// its empty line, a minimal header, then the whole file by sendfile().
class plain_sendfile_server {
public:
    // Binds loopback port 0 so the kernel picks a free port, which getsockname reads back. A
    // failure in bind, listen or getsockname exits the process. port_ is set before the serving
    // thread starts.
    explicit plain_sendfile_server(const std::string& path) : path_(path) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("baseline server");
            std::exit(1);
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // stop_ is set before shutdown so that serve, woken from accept4, sees it and leaves its loop.
    // The join comes before close so the thread never uses a closed descriptor.
    ~plain_sendfile_server() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Handles one connection at a time. The request text is read but never parsed; a peer close or
    // error also ends the read. Closing the client lets the exchange, which reads until close,
    // finish.
    void serve() {
        while (!stop_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept just retries, and this is also the path by which the destructor's
            // shutdown reaches the stop_ check.
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0) {
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                                         "\r\nConnection: close\r\n\r\n";
                // With MSG_NOSIGNAL, a client that has gone gives an error return instead of
                // SIGPIPE. A short header send skips the body.
                if (::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size())) {
                    off_t offset = 0;
                    // sendfile advances offset by itself. The loop ends when the file is done or a
                    // call sends nothing or fails.
                    while (offset<st.st_size&& ::sendfile(client, fd, &offset, st.st_size - offset)> 0) {
                    }
                }
            }
            if (fd >= 0) ::close(fd);
            ::close(client);
        }
    }

    std::string path_;
    int listener_ = -1;
    int port_ = 0;
    // stop_ is atomic because the destructor's thread writes it while serve reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Uses the same warm-up, round count and arithmetic as bench_download, so the two MiB/s figures
// compare. The server exists only for this call.
void bench_plain_sendfile(const std::string& path, int rounds) {
    plain_sendfile_server baseline(path);
    const std::string request = "GET /big.mp3 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    exchange(baseline.port(), request);
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) bytes += exchange(baseline.port(), request);
    const double s = seconds_since(start);
    std::printf("Baseline: bare sendfile server, whole 256 MiB %d x: %8.1f MiB/s\n", rounds, bytes / s / (1 << 20));
}

// The crawler pause that every download asks for, alone, per call.
void bench_pause_request(media_provider& provider) {
    // Ten million calls; the cost per call in ns is seconds × 1e9 / calls.
    constexpr int calls = 10000000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) provider.crawler().suspender().request_pause(1000);
    std::printf("Crawler pause request: %.2f ns per call\n", seconds_since(start) * 1e9 / calls);
}

}  // namespace

int main(int argc, char** argv) {
    // Without KORVELANDINE_NETNS set, it refuses to run and exits with status 2.
    if (std::getenv("KORVELANDINE_NETNS") == nullptr) {
        std::fprintf(stderr, "run inside scripts/in-netns.sh\n");
        return 2;
    }
    int serve_seconds = 0;
    // --serve is honoured only as the first argument. A value that is not a number gives 0 from
    // atoi, which runs the benchmarks instead.
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) serve_seconds = std::atoi(argv[2]);

    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the real folder name.
    char tmpl[] = "/tmp/kr_provider_bench_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    folder_ = std::string(tmpl) + "/";
    ::setenv("KORVELANDINE_APPDATA", folder_.c_str(), 1);
    config_values v = *configuration::get();
    v.general.friendly_name = "Korvelandine bench";
    configuration::instance().set_values(v);
    load_profiles(configuration::instance().install_folder() + "profiles.xml");

    int64_t folder_row = -1;
    int64_t big_row = -1;
    const std::string db_path = build_library(folder_, folder_row, big_row);

    upnp_server server;
    server.set_forced_address("127.0.0.1");
    server.set_upnp_ports({"5000-5999"});
    auto provider = std::make_unique<media_provider>(&server, db_path);
    // The generated files are no real media: no crawler may "correct" the rows.
    provider->crawler().set_factory([](bool) { return std::unique_ptr<suspendable_thread>(); });
    // The provider is moved into the device and the device into the server. Later code reaches the
    // provider again through devices()[0], which is this device because it is the only one added.
    auto device = std::make_unique<media_server>(&server, uuid, std::move(provider));
    server.add_device(std::move(device), true);
    server.add_handler_factory([](upnp_server* s) { return std::make_unique<handler_download>(s); });
    // A failed start returns 1 and leaves the temporary folder in place.
    if (!server.start()) return 1;
    const int port = server.get_port();
    std::printf("serving on 127.0.0.1:%d, uuid %s\n", port, uuid);
    // Flushing shows the port and uuid at once even when stdout is a pipe.
    std::fflush(stdout);

    if (serve_seconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(serve_seconds));
    } else {
        {
            media_server* dev = static_cast<media_server*>(server.devices()[0].get());
            media_provider* provider = dev->content_directory();
            // This is the same object id that the HTTP Browse runs below send.
            const std::string id = "M2$M3$" + std::to_string(folder_row);
            auto t0 = std::chrono::steady_clock::now();
            // Each in-process block runs 50 rounds and prints the mean in ms (seconds × 1000 /
            // 50).
            for (int i = 0; i < 50; ++i) {
                std::vector<media_item> kids;
                provider->list_children("", id, "", "", 0, 100, kids);
            }
            std::printf("in process, 1000 children: list_children %.2f ms\n", seconds_since(t0) * 1000 / 50);
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 50; ++i) {
                std::vector<didl_object> list;
                int64_t start = 0, count = 100;
                provider->browse_children("", id, "", "*", start, count, list);
            }
            std::printf("in process, 1000 children: browse_children (page of 100) %.2f ms\n",
                        seconds_since(t0) * 1000 / 50);
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < 50; ++i) {
                std::vector<didl_object> list;
                int64_t start = 0, count = 100;
                provider->browse_children("", id, "", "*", start, count, list);
                argument_map out;
                provider->write_result("", list, "*", 0, 100, out);
            }
            std::printf("in process, 1000 children: browse_children + DIDL-Lite of the page %.2f ms\n",
                        seconds_since(t0) * 1000 / 50);
            // Times the first page and the last page of 100 (from 900) of the 1000 children.
            for (const int64_t first : {0, 900}) {
                t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < 50; ++i) {
                    std::vector<didl_object> list;
                    int64_t start = first, count = 100, total = -1;
                    provider->browse_children_page("", id, "", "*", start, count, list, total);
                }
                std::printf("in process, 1000 children: browse_children_page (100 from %d) %.2f ms\n",
                            static_cast<int>(first), seconds_since(t0) * 1000 / 50);
            }
        }
        // The page-of-100 runs use 2000 and 4000 requests. The whole-container runs (count 0) use
        // 200 and 400, since each of their answers carries all 1000 children.
        bench_browse(port, "M2$M3$" + std::to_string(folder_row), 100, 1, 2000);
        bench_browse(port, "M2$M3$" + std::to_string(folder_row), 100, 4, 4000);
        bench_browse(port, "M2$M3$" + std::to_string(folder_row), 0, 1, 200);
        bench_browse(port, "M2$M3$" + std::to_string(folder_row), 0, 4, 400);
        bench_download(port, big_row, "", 8);
        bench_download(port, big_row, "bytes=1048576-", 8);
        bench_plain_sendfile(folder_ + "music/big.mp3", 8);
        bench_pause_request(*static_cast<media_server*>(server.devices()[0].get())->content_directory());
    }
    // The server is stopped before its database and files are removed. remove_all reports errors
    // into `ignored` instead of throwing.
    server.signal();
    server.waitfor();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    return 0;
}
