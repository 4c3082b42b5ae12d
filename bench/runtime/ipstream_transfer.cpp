// pt::ipstream over loopback against plain send/recv on the same sockets:
// bulk transfer (bytes per second, the streaming path) and reading HTTP
// header lines through a 4096-byte buffer (lines per second).
//
//   cmake -S . -B build -DKR_BUILD_BENCH=ON && cmake --build build
//   scripts/in-netns.sh build/bin/bench_runtime
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/estream.h"
#include "runtime/ipstmserver.h"
#include "runtime/ipstream.h"

namespace {

const pt::ipaddress loopback(127, 0, 0, 1);
// 64 << 20 is 67108864 bytes per iteration, a whole number of blocks for each of the three block
// sizes.
constexpr int total_bytes = 64 << 20;

// The server binds loopback port 0 and the client connects to the port the server got. serve then
// accepts that connection into conn. Both ends get the same buffer size, and binding must come
// before the client's open.
struct pair {
    pt::ipstmserver srv;
    pt::ipstream client;
    pt::ipstream conn;
    explicit pair(int bufsize) : client(loopback, 0) {
        srv.bind(loopback, 0);
        srv.poll(-1, 0);
        client.set_port(srv.get_boundport(0));
        client.set_bufsize(bufsize);
        conn.set_bufsize(bufsize);
        client.open();
        srv.serve(conn, -1, 5000);
    }
};

// The writer sends total_bytes in blocks of `block`; the reader reads them.
void BM_ipstream_bulk(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const std::vector<char> data(static_cast<size_t>(block), 'x');
    std::vector<char> buf(static_cast<size_t>(block));
    for (auto _ : state) {
        pair p(4096);
        std::thread writer([&] {
            // Since total_bytes divides evenly by block, exactly total_bytes are written. close
            // then ends the stream for the reader.
            for (int done = 0; done < total_bytes; done += block) p.client.write(data.data(), block);
            p.client.close();
        });
        int64_t got = 0;
        for (;;) {
            const int n = p.conn.read(buf.data(), block);
            got += n;
            // The reader stops at the first read that returns fewer than block bytes.
            if (n < block) break;
        }
        writer.join();
        benchmark::DoNotOptimize(got);
    }
    // Each iteration is credited with total_bytes, not with the count actually read.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total_bytes));
}
BENCHMARK(BM_ipstream_bulk)->Arg(1024)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

void BM_raw_socket_bulk(benchmark::State& state) {
    const int block = static_cast<int>(state.range(0));
    const std::vector<char> data(static_cast<size_t>(block), 'x');
    std::vector<char> buf(static_cast<size_t>(block));
    for (auto _ : state) {
        pair p(4096);
        // These are the raw descriptors of the same kind of pair, so only the I/O path differs
        // from the ipstream test.
        const int out = p.client.get_handle();
        const int in = p.conn.get_handle();
        std::thread writer([&] {
            for (int done = 0; done < total_bytes;) {
                const ssize_t n = ::send(out, data.data(), static_cast<size_t>(block), MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<int>(n);
            }
            ::shutdown(out, SHUT_WR);
        });
        int64_t got = 0;
        for (;;) {
            const ssize_t n = ::recv(in, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            got += n;
        }
        writer.join();
        benchmark::DoNotOptimize(got);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total_bytes));
}
BENCHMARK(BM_raw_socket_bulk)->Arg(1024)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);

// Header blocks of a typical renderer request, read line by line.
void BM_ipstream_header_lines(benchmark::State& state) {
    const std::string request =
        "GET /download/12345.mp3 HTTP/1.1\r\nHost: 192.168.1.20:5001\r\nUser-Agent: Renderer/1.0 UPnP/1.0 "
        "DLNADOC/1.50\r\nAccept: */*\r\nRange: bytes=0-\r\ngetcontentFeatures.dlna.org: 1\r\n"
        "transferMode.dlna.org: Streaming\r\nConnection: close\r\n\r\n";
    constexpr int requests = 20000;
    int64_t lines = 0;
    for (auto _ : state) {
        pair p(4096);
        std::thread writer([&] {
            for (int i = 0; i < requests; ++i) p.client.write(request.data(), static_cast<int>(request.size()));
            p.client.close();
        });
        // Every line read until eof is counted, including the blank line that ends each request.
        // The count accumulates over all iterations.
        while (!p.conn.get_eof()) {
            benchmark::DoNotOptimize(p.conn.line(8192));
            ++lines;
        }
        writer.join();
    }
    state.SetItemsProcessed(lines);
}
BENCHMARK(BM_ipstream_header_lines)->Unit(benchmark::kMillisecond);

}  // namespace
