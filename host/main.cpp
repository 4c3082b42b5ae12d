// The server program.
#include "host/program_entry.h"
#include "platform/stop_signal_watcher.h"

namespace {

// Before any other constructor of the program runs: a stop signal that
// comes while the program starts waits for the stop-signal thread instead
// of ending the process the default way.
__attribute__((constructor(101))) void block_stop_signals_first() { platform::block_stop_signals(); }

}  // namespace

int main(int argc, char** argv) { return korvelandine_main(argc, argv); }
