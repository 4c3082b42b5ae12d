// The HTTP server under load on loopback: the request rate of a small
// answer (one connection per request, as renderers and browsers use it
// here), from one client and from several at once, and the throughput of a
// large file body (sendfile). Run inside the private network namespace:
//
//   scripts/in-netns.sh build/bin/bench_upnp
//
// The file size can be changed with KR_BENCH_FILE_MB (default 512).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/idle_web_context.h"
#include "bench/support/loopback_exchange.h"
#include "http/handler.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_socket.h"
#include "media_types/file_type.h"
#include "utils/path_utils.h"
#include "web/http_korvelandine_server.h"

namespace {

// Two GET routes open to anyone: /small answers a fixed short JSON body, /file sends the whole
// file given at construction.
class bench_handler : public handler {
public:
    explicit bench_handler(std::string file) : file_(std::move(file)) {}
    std::string root() const override { return ""; }
    void register_routes(std::vector<handler_route>& routes) override {
        routes.emplace_back(
            http_method_get, "/small",
            [](http_request_context& ctx) {
                http_response r(ctx.socket(), 200);
                r.send_json("{\"status\":\"ok\",\"items\":12345}");
                r.send();
            },
            this, reading(route_right::open));
        routes.emplace_back(
            http_method_get, "/file",
            [this](http_request_context& ctx) {
                http_response r(ctx.socket(), 200);
                r.send_file(file_, false, 0, std::string());
                r.send();
            },
            this, reading(route_right::open));
    }

private:
    std::string file_;
};

// Writes the test file into a fresh temporary folder, loads the profiles, then binds and starts
// the server; port is what both benchmarks connect to.
struct bench_server {
    bench_server() {
        folder = make_temp_folder();
        file = folder + "big.mkv";
        // KR_BENCH_FILE_MB counts MiB; unset gives 512, so file_size is 512 × 1048576 = 536870912
        // bytes, and a value atol reads as 0 gives an empty file.
        const long mb = std::getenv("KR_BENCH_FILE_MB") ? std::atol(std::getenv("KR_BENCH_FILE_MB")) : 512;
        file_size = static_cast<std::size_t>(mb) * 1024 * 1024;
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        // The 1 MiB block repeats the low byte of i × 7 and is written mb times, so the file is
        // exactly file_size bytes.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (long i = 0; i < mb; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.close();
        load_profiles(module_folder() + "/profiles.xml");
        server = std::make_unique<http_korvelandine_server>(idle.context);
        server->add_handler(std::make_unique<bench_handler>(file));
        // bind is given a port range; get_port then reports the port that was taken from it.
        server->bind({"18000-18999"});
        port = server->get_port();
        server->start();
    }
    ~bench_server() {
        // The server is stopped first, so it is no longer serving the file when the file and
        // folder are removed.
        server.reset();
        ::unlink(file.c_str());
        ::rmdir(folder.c_str());
    }
    std::string folder, file;
    std::size_t file_size = 0;
    int port = 0;
    kr_bench::idle_web_context idle;  // nothing running behind the web routes
    std::unique_ptr<http_korvelandine_server> server;
};

bench_server& shared_server() {
    // A function-local static: made by the first benchmark that calls it, shared by both
    // benchmarks and by all eight threads of BM_SmallRequests (its initialisation runs once), and
    // destroyed at program exit.
    static bench_server s;
    return s;
}

std::size_t fetch(int port, const char* request, std::vector<char>& buf) {
    return kr_bench::loopback_exchange(port, request, buf);
}

void BM_SmallRequests(benchmark::State& state) {
    bench_server& s = shared_server();
    std::vector<char> buf(64 * 1024);
    const char* request = "GET /small HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";
    for (auto _ : state) {
        // A zero-byte exchange counts as an unanswered request and marks the run as errored.
        if (fetch(s.port, request, buf) == 0) state.SkipWithError("no answer");
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is measured because the work happens in the server, not in the calling threads;
// items per second is then requests per second over all threads.
BENCHMARK(BM_SmallRequests)->UseRealTime()->Threads(1)->Threads(8);

void BM_LargeFile(benchmark::State& state) {
    bench_server& s = shared_server();
    std::vector<char> buf(1 << 20);
    const char* request = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t n = fetch(s.port, request, buf);
        // Fewer bytes than the file size means the body was cut short.
        if (n < s.file_size) state.SkipWithError("short body");
        bytes += n;
    }
    // Throughput is every byte the exchanges returned, summed over iterations.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// At least two seconds of runs, since each iteration moves the whole file (512 MiB by default).
BENCHMARK(BM_LargeFile)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
