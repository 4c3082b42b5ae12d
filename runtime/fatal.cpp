#include "runtime/fatal.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/log_hook.h"
#include "runtime/thread.h"

namespace pt {

namespace {

// The default (and only) fatal handler: stderr first, since it needs nothing
// of the process to work, then the log. The message box of a desktop program
// becomes these two lines on a server.
void default_fatal_handler(int code, const char* msg) {
    char text[2048];
    std::snprintf(text, sizeof text, "Fatal [%05x]: %s", static_cast<unsigned>(code), msg != nullptr ? msg : "");
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    log_through_hook(log_hook_fatal, text, true);
}

using fatal_handler_fn = void (*)(int, const char*);
// Set at load, never changed.
const fatal_handler_fn g_fatal_handler = &default_fatal_handler;

std::atomic<int> g_fatal_thread{0};

}  // namespace

int fatal_exit_status(int code) {
    int status = code & 0xff;
    return status != 0 ? status : 1;
}

void fatal(int code, const char* msg) {
    const int status = fatal_exit_status(code);
    const int me = current_thread_id();
    int expected = 0;
    if (!g_fatal_thread.compare_exchange_strong(expected, me)) {
        if (expected == me) {
            // Fatal again while ending (atexit handler, static destructor, log hook).
            std::fprintf(stderr, "Fatal [%05x]: %s\n", static_cast<unsigned>(code), msg != nullptr ? msg : "");
            std::fflush(stderr);
            ::_exit(status);
        }
        // Another thread is already ending the process: exit() must run once.
        for (;;) ::pause();
    }
    g_fatal_handler(code, msg);
    std::exit(status);
}

}  // namespace pt
