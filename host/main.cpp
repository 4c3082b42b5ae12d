// The server program.
#include <malloc.h>

#include "host/program_entry.h"
#include "platform/stop_signal_watcher.h"

namespace {

// Before any other constructor of the program runs: a stop signal that
// comes while the program starts waits for the stop-signal thread instead
// of ending the process the default way.
__attribute__((constructor(101))) void block_stop_signals_first() { platform::block_stop_signals(); }

}  // namespace

int main(int argc, char** argv) {
    // Blocks of 1 MiB and more (a Browse answer of a whole large folder, its
    // DIDL text) are mapped for themselves and given back to the system when
    // freed, and a malloc arena keeps at most 1 MiB free at its top (what a
    // worker's answers of a page reuse; the top is the one part of a thread's
    // arena that malloc_trim leaves, so it is what stays of each worker's
    // arena once the server is idle). Left
    // to glibc, both limits rise with the largest block freed so far (up to
    // 32 and 64 MiB), after which such blocks stay in the arena of whichever
    // worker thread served them, one arena per thread. Smaller limits cost
    // a map, a fault per page and an unmap for every page of 100 objects.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    return korvelandine_main(argc, argv);
}
