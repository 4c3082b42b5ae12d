#pragma once
// The one process-wide fatal-error path of the runtime.
//
// A misuse of the runtime (joining oneself, a semaphore past its maximum, a
// null message, ...) is never reported to the caller: pt::fatal ends the
// process. It
//   1. writes "Fatal [%05x]: %s" (code in lower-case hex, at least five
//      digits, e.g. "Fatal [c0029]: Timed semaphore failed") and a new line to
//      stderr, cut at 2047 characters;
//   2. writes the same text as a forced log line at level 5 through the
//      runtime's log hook (runtime/log_hook.h), when one is installed;
//   3. ends the process with exit(status).
//
// Exit status: Linux keeps only the low 8 bits of an exit status, so the
// process exits with (code & 0xff), e.g. 0xC0029 exits with 41. A code whose
// low 8 bits are all zero would read as success; such a code exits with 1
// instead. Callers and tests that need the code read it from stderr.
//
// A second pt::fatal while the first is still ending the process (from an
// atexit handler, a static destructor or the log hook) ends the process at
// once with _exit; one on another thread waits until the first has ended it.

namespace pt {

// The process exit status pt::fatal uses for a code (see above).
int fatal_exit_status(int code);

[[noreturn]] void fatal(int code, const char* msg);

}  // namespace pt
