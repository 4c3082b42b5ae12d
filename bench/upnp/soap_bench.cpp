// The SOAP answer of a Browse: the envelope around the DIDL-Lite of a page
// of 100 tracks and of 1000 (about 100 KiB and 1 MiB of Result), built as
// text in process, and written whole by the HTTP server to a client on
// loopback (one connection per request, as renderers send them; the DIDL is
// made once, so only the SOAP layer and the connection are measured). Run
// inside the private network namespace:
//
//   scripts/in-netns.sh build/bin/bench_upnp --benchmark_filter=Soap
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/idle_web_context.h"
#include "bench/support/loopback_exchange.h"
#include "bench/upnp/bench_tracks.h"
#include "http/handler.h"
#include "http/http_request_context.h"
#include "media_types/file_type.h"
#include "upnp/didl_writer.h"
#include "upnp/soap_utils.h"
#include "utils/path_utils.h"
#include "web/http_korvelandine_server.h"

namespace {

const char* const cds_type = "urn:schemas-upnp-org:service:ContentDirectory:1";

argument_map browse_outputs(int count) {
    const kr_bench::fixed_links links;
    const auto list = kr_bench::tracks(count);
    int64_t written = 0;
    argument_map out;
    out["Result"] = write_didl(links, "4d696e69-444c-164e-9d41-b827eb54e7e1", "default", list, "*", 0, 0, written);
    out["NumberReturned"] = std::to_string(written);
    out["TotalMatches"] = std::to_string(count);
    out["UpdateID"] = "7";
    return out;
}

const argument_map& outputs_of(int count) {
    static const std::map<int, argument_map> pages{{100, browse_outputs(100)}, {1000, browse_outputs(1000)}};
    return pages.at(count);
}

void BM_SoapAnswerText(benchmark::State& state) {
    const argument_map& outputs = outputs_of(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = soap_response_text("Browse", cds_type, outputs);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SoapAnswerText)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

class soap_handler : public handler {
public:
    std::string root() const override { return ""; }
    void register_routes(std::vector<handler_route>& routes) override {
        for (int count : {100, 1000}) {
            routes.emplace_back(
                http_method_post, "/browse" + std::to_string(count),
                [count](http_request_context& ctx) {
                    write_soap_response(ctx.socket(), "Korvelandine/0.1", "Browse", cds_type, outputs_of(count));
                },
                this, changing(route_right::open));
        }
    }
};

struct soap_server {
    soap_server() {
        load_profiles(module_folder() + "/profiles.xml");
        outputs_of(100);  // made before the first request
        server = std::make_unique<http_korvelandine_server>(idle.context);
        server->add_handler(std::make_unique<soap_handler>());
        server->bind({"19000-19999"});
        port = server->get_port();
        server->start();
    }
    int port = 0;
    kr_bench::idle_web_context idle;  // nothing running behind the web routes
    std::unique_ptr<http_korvelandine_server> server;
};

void BM_SoapAnswerLoopback(benchmark::State& state) {
    static soap_server server;
    const int count = static_cast<int>(state.range(0));
    const std::string request =
        "POST /browse" + std::to_string(count) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    const std::size_t body = outputs_of(count).at("Result").size();
    std::vector<char> buf(1 << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::size_t n = kr_bench::loopback_exchange(server.port, request, buf);
        if (n < body) state.SkipWithError("short answer");
        bytes += n;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SoapAnswerLoopback)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
