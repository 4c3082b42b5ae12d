// The imaging benchmarks.
// Usage: bench_imaging [rounds] [jpeg|resize|all]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void bench_jpeg_scaled_decode(int rounds);
void bench_resize(int rounds);

int main(int argc, char** argv) {
    // A missing count gives 5 rounds; a count that is not a number or is below 1 gives 1, since
    // atoi returns 0 and max raises it.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const char* which = argc > 2 ? argv[2] : "all";
    const bool all = std::strcmp(which, "all") == 0;
    // Any other name runs neither benchmark and still exits with 0.
    if (all || std::strcmp(which, "jpeg") == 0) bench_jpeg_scaled_decode(rounds);
    if (all || std::strcmp(which, "resize") == 0) bench_resize(rounds);
    return 0;
}
