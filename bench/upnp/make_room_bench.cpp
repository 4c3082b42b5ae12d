// What the accept thread's choices cost a connection made to give way
// under a flood of slow heads that reconnect as soon as they are answered
// (40 addresses, 25 connections each, against a descriptor limit of 1024:
// 128 heads waiting, 64 refused connections lingering): the upload room's
// choice of the head that makes way (and a parked connection's question),
// the closer's choice of the lingering connection that makes room, and
// the reserve's look at a new descriptor. Each iteration is one new
// connection of the flood. A fixed number of iterations, so that
// instruction counts compare (valgrind --tool=callgrind):
//
//   build/bin/bench_upnp --benchmark_filter=MakeWay
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>

#include "http/body_budget.h"
#include "http/descriptor_reserve.h"
#include "http/linger_policy.h"
#include "http/upload_room.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int flood_addresses = 40;
constexpr int waiting_heads = 128;
constexpr int lingering = 64;
constexpr int iterations = 200000;

uint32_t flood_address(int i) { return 0x0A630065u + static_cast<uint32_t>(i % flood_addresses); }

upload_room::rules server_rules() {
    upload_room::rules r;
    r.pace_bytes_per_second = 200 * 1000;
    r.pace_grace_ms = 500;
    r.room_wait_ms = 2000;
    r.floor_bytes_per_second = 1024;
    r.floor_window_ms = 10000;
    r.receive_timeout_ms = 30000;
    r.head_timeout_ms = 30000;
    return r;
}

// A full collector: the head chosen makes way for a new one of the same
// address (its client opens another at once).
void BM_MakeWayUploadRoom(benchmark::State& state) {
    upload_room room(server_rules(),
                     std::make_shared<body_budget>(body_budget::spill_bytes, body_budget::spill_per_client));
    auto now = clock_type::now();
    for (int id = 0; id < waiting_heads; ++id) room.add_head(id, flood_address(id), now, now);
    int next = waiting_heads;
    for (auto _ : state) {
        now += std::chrono::microseconds(100);
        const upload_room::decision d = room.make_way(now);
        const uint32_t client = flood_address(d.id);
        room.forget(d.id);
        room.add_head(next++, client, now, now);
        benchmark::DoNotOptimize(room.may_park(client, now));
    }
}
BENCHMARK(BM_MakeWayUploadRoom)->Iterations(iterations);

// A full closer: the refused head chosen gives its place to the new one.
void BM_MakeWayLingerPolicy(benchmark::State& state) {
    linger_policy policy(linger_policy::rules{});
    auto now = clock_type::now();
    for (int id = 0; id < lingering; ++id) policy.add(id, flood_address(id), false, now);
    int next = lingering;
    for (auto _ : state) {
        now += std::chrono::microseconds(100);
        const int chosen = policy.make_room_for(false, now);
        policy.forget(chosen);
        policy.add(next, flood_address(next), false, now);
        ++next;
    }
}
BENCHMARK(BM_MakeWayLingerPolicy)->Iterations(iterations);

// The look at a new connection's descriptor (twice for one made to give
// way: at its acceptance, and before it lingers).
void BM_MakeWayWithinReserve(benchmark::State& state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    for (auto _ : state) benchmark::DoNotOptimize(descriptor_reserve::within_reserve(fd));
    ::close(fd);
}
BENCHMARK(BM_MakeWayWithinReserve)->Iterations(iterations);

}  // namespace
