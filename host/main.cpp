// The server program.
#include <malloc.h>

#include "host/program_entry.h"

int main(int argc, char** argv) {
    // Blocks of 128 KiB and more (a Browse answer of many objects, its DIDL
    // text, a thumbnail) are mapped for themselves and given back to the
    // system when freed. Left to glibc, the threshold rises to the largest
    // block freed so far, after which such blocks stay in the malloc arena
    // of whichever worker thread served them, one arena per thread.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return korvelandine_main(argc, argv);
}
