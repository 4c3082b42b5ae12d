#pragma once
// The runtime's way into the log.
//
// The runtime sits below the logger (runtime/logger.h), so it does not call it
// directly. Two places need a log line: the fatal path (pt::fatal writes a
// forced line at level 5 after its stderr message) and the thread entry (an
// exception that escapes a thread body is logged at level 4). They call the
// process-wide hook set here.
//
//   - The hook is null when the process starts: runtime lines are then only
//     written where the caller also writes elsewhere (the fatal path always
//     writes to stderr).
//   - The logger installs its writer once, typically when the logger object
//     is built: pt::set_log_hook(&my_writer). Passing null removes it again
//     (the logger does so before it goes away).
//   - level: 0 debug, 1 verbose, 2 info, 3 warn, 4 error, 5 fatal (the logger's
//     levels). forced: write the line whatever the configured minimum level.
//   - text: one finished line without file/line suffix and without end of
//     line. The hook must not throw; it may be called from any thread, also
//     while the process is ending through pt::fatal.

namespace pt {

using log_hook_fn = void (*)(int level, const char* text, bool forced);

enum log_hook_level {
    log_hook_debug = 0,
    log_hook_verbose = 1,
    log_hook_info = 2,
    log_hook_warn = 3,
    log_hook_error = 4,
    log_hook_fatal = 5,
};

// Installs (or, with null, removes) the process-wide hook. Thread-safe.
void set_log_hook(log_hook_fn hook);

// The hook currently installed, null when none.
log_hook_fn get_log_hook();

// Calls the hook when one is installed; swallows anything it throws.
void log_through_hook(int level, const char* text, bool forced = false);

}  // namespace pt
