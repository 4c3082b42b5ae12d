#pragma once
// Starting other programs: posix_spawn with an argument vector, never a shell.
//
// Linux forms:
//   - The program is found through PATH unless its name holds a "/".
//   - The child gets the default disposition and an empty mask for every
//     signal (this process ignores SIGPIPE; ffmpeg and friends must not
//     inherit that), and no descriptor of ours beyond 0, 1 and 2.
//   - hidden: standard input, output and error go to /dev/null (there is no
//     window to hide); otherwise the child shares ours.
//   - A child that is not waited for is reaped by a small detached thread, so
//     it never stays behind as a zombie.
//
// All functions may be called from any thread; none throws.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct spawn_result {
    bool started = false;  // the program was found and executed
    int error = 0;         // errno of a failed start
    pid_t pid = -1;
    // Only when waited for: the exit code, or 128 + the signal number when a
    // signal ended the program (as a shell reports it); -1 otherwise.
    int exit_status = -1;
};

// Starts argv[0] with the arguments argv[1..]. When wait is set, returns
// after the program has ended; `started`, when given, receives the pid
// before the wait (so that another thread may end the program meanwhile).
spawn_result spawn_program(const std::vector<std::string>& argv, bool wait, bool hidden,
                           const std::function<void(pid_t)>& started = {});

// True when the process runs as root (the "elevated" token of Windows).
bool running_as_root();

// Sends SIGTERM to the process and waits up to timeout_ms for it to end
// (a child of ours is reaped); true when it is gone.
bool terminate_process(pid_t pid, int timeout_ms);

// True when a process with that pid exists and is not a zombie.
bool process_alive(pid_t pid);
// The start time of the process in clock ticks since boot (field 22 of
// /proc/<pid>/stat), 0 when there is no such process. A pid together with
// its start time names one process even after the pid is reused.
unsigned long long process_start_time(pid_t pid);

}  // namespace platform

namespace platform {

// Splits a Windows-style parameter text into arguments by the rules of the
// Microsoft C runtime: blanks separate arguments outside double quotes;
// 2n backslashes before a quote give n backslashes and the quote opens or
// closes a quoted part; 2n+1 backslashes before a quote give n backslashes
// and a literal quote; "" inside a quoted part is a literal quote; other
// backslashes are literal. The text is never interpreted any further.
std::vector<std::string> split_command_line_arguments(const std::string& text);

// The absolute path of a program name: itself when it holds a "/", else
// the first executable file of that name in $PATH; "" when there is none.
std::string find_program(const std::string& name);

}  // namespace platform
