/*
 * Starts programs with posix_spawnp and tracks processes by pid. spawn_program builds a
 * null-terminated argument vector and sets up the child's descriptors and signal state. It then
 * either waits for the child or hands it to a detached reaping thread. process_alive and
 * process_start_time read /proc/<pid>/stat, and terminate_process combines SIGTERM, non-blocking
 * waitpid and process_alive polling. split_command_line_arguments and find_program are independent
 * helpers that turn a parameter text into an argument vector and a program name into a path.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace platform {

namespace {

// A normal exit gives its exit code, and a signal gives 128 plus the signal number (SIGKILL, 9,
// gives 137); any other status gives -1.
int decode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// waitpid that goes on after an interrupting signal.
pid_t wait_child(pid_t pid, int* status, int options) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, options);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

spawn_result spawn_program(const std::vector<std::string>& argv, bool wait, bool hidden,
                           const std::function<void(pid_t)>& started) {
    spawn_result result;
    // An empty vector or an empty program name fails as ENOENT before anything is spawned, so
    // args[0] below is always a real name.
    if (argv.empty() || argv[0].empty()) {
        result.error = ENOENT;
        return result;
    }
    // The pointers refer into argv's own strings, which live for the whole call; the trailing
    // nullptr ends the vector as posix_spawnp requires.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
    // These opens happen in the child only; this process's own standard streams are untouched.
    if (hidden) {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // SIGKILL and SIGSTOP are taken out of the default set because their disposition cannot be
    // changed.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawnp searches PATH when args[0] has no slash, and it returns an error number instead
    // of setting errno; that number becomes result.error.
    int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.started = true;
    result.pid = pid;
    // The callback runs before any wait, so a caller can record the pid and end the program from
    // another thread while this one blocks.
    if (started) started(pid);
    if (wait) {
        int status = 0;
        // If waitpid fails, exit_status stays -1.
        if (wait_child(pid, &status, 0) == pid) result.exit_status = decode_wait_status(status);
    } else {
        // The thread captures only the pid, blocks until the child ends and discards its status.
        std::thread([pid] {
            int status = 0;
            wait_child(pid, &status, 0);
        }).detach();
    }
    return result;
}

bool running_as_root() { return ::geteuid() == 0; }

// Returns 0 for a non-positive pid, an unreadable file or a line with fewer than 22 fields; at
// most 1023 bytes are read, and mode "re" opens the file close-on-exec.
unsigned long long process_start_time(pid_t pid) {
    if (pid <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return 0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // The command name (field 2) may hold spaces and ")": fields after it
    // start behind the last ")".
    char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    ++p;
    // Fields 3.. follow; the start time is field 22.
    int field = 2;
    char* save = nullptr;
    // strtok_r skips runs of spaces, so each token is one field; the first token, the state
    // letter, is counted as field 3.
    for (char* tok = ::strtok_r(p, " ", &save); tok; tok = ::strtok_r(nullptr, " ", &save)) {
        ++field;
        if (field == 22) return std::strtoull(tok, nullptr, 10);
    }
    return 0;
}

bool process_alive(pid_t pid) {
    if (pid <= 0) return false;
    // Signal 0 only checks existence; EPERM means the process exists under another user, so it
    // still counts as present.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    // A missing /proc entry means gone, and any other open failure counts as alive.
    if (!f) return errno == ENOENT ? false : true;
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    // State letter after ") ": Z zombie, X dead.
    if (p && p[1] == ' ' && (p[2] == 'Z' || p[2] == 'X')) return false;
    return true;
}

bool terminate_process(pid_t pid, int timeout_ms) {
    if (pid <= 0) return false;
    // A gone or zombie process is reaped if it is our child; WNOHANG keeps the call from blocking,
    // and for a process that is not ours waitpid just fails.
    if (!process_alive(pid)) {
        int status;
        wait_child(pid, &status, WNOHANG);
        return true;
    }
    // ESRCH means the process vanished between the check and the signal; other kill failures, such
    // as EPERM, still fall through to the polling.
    if (::kill(pid, SIGTERM) != 0 && errno == ESRCH) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Polls every 10 ms until our child is reaped, the process stops being alive (not our child,
    // or reaped by another thread) or the deadline passes. A timeout of 0 gives one check and then
    // false.
    for (;;) {
        int status;
        if (wait_child(pid, &status, WNOHANG) == pid) return true;  // our child, reaped
        if (!process_alive(pid)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace platform

namespace platform {

// The text x\"y "c d" "" gives x"y, c d and an empty argument: any quote sets in_arg, so a lone
// pair of quotes still yields an argument.
std::vector<std::string> split_command_line_arguments(const std::string& text) {
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false, quoted = false;
    std::size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (in_arg) {
                args.push_back(current);
                current.clear();
                in_arg = false;
            }
            ++i;
            continue;
        }
        in_arg = true;
        // The whole run is counted first because its meaning depends on what follows. Three
        // backslashes and a quote give one backslash and a literal quote, while four give two
        // backslashes and leave the quote to toggle quoting.
        if (c == '\\') {
            std::size_t count = 0;
            while (i < n && text[i] == '\\') {
                ++count;
                ++i;
            }
            if (i < n && text[i] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    ++i;
                }
                // An even count leaves the quote to the next round.
            } else {
                current.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Inside a quoted part, a doubled quote adds one literal quote and stays quoted;
            // outside, each quote only toggles quoting.
            if (quoted && i + 1 < n && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // An unterminated quote just ends the last argument at the end of the text.
    if (in_arg) args.push_back(current);
    return args;
}

std::string find_program(const std::string& name) {
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    // With PATH unset or empty, a fixed list of standard folders is searched instead.
    std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = list.find(':', pos);
        std::string folder = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // An empty PATH entry, as in /bin::/usr/bin, stands for the current folder, so the result
        // can then be a relative path.
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + name;
        struct stat st {};
        // Only regular files that access reports as executable count, so a folder with the same
        // name is skipped.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::string();
}

}  // namespace platform
