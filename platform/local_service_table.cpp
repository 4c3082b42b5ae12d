/*
 * Keeps each service as a text record of key=value lines in one folder, and runs a started service
 * under a detached supervisor process. install, uninstall, start, query, set_recovery and
 * get_config hold an exclusive flock on the folder's .lock file for their whole run, while stop
 * holds it only while reading. start resolves the program, then launch double-forks a supervisor
 * that execs it, keeps the pid file current and sends back its own pid and the first exec error
 * through a pipe. The supervisor's pid is stored together with its start time, and
 * supervisor_alive needs both to match. A record marked deleted is removed by install, uninstall
 * or query once its supervisor is gone.
 */
#include "platform/local_service_table.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/field_escape.h"
#include "platform/process.h"
#include "platform/service_notify.h"
#include "runtime/datetime.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

extern char** environ;

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// The record

struct record {
    // These are the fields that save_record writes and load_record reads. A default record is not
    // deleted, has no supervisor (pid 0) and no failure actions.
    service_config config;
    bool deleted = false;
    pid_t pid = 0;                     // supervisor
    unsigned long long pid_start = 0;  // its start time
    uint32_t reset_seconds = 0;
    // The supervisor uses one action per consecutive failure, in order, and the last action
    // repeats for every later failure.
    std::vector<failure_action> actions;
};

// Each line is split at its first '=' into a key and an unescaped value, so a value may itself
// contain '='. Lines without '=' are ignored. When the file is missing or has no name, the
// function returns false and leaves r untouched, because r is only reset after the name check.
bool load_record(const std::string& path, record& r) {
    if (!file_exists(path)) return false;
    std::string text = read_text_file(path);
    std::map<std::string, std::string> f;
    for (const std::string& line : str_utils::split(text, "\n")) {
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) unescape_field(line.substr(eq + 1), f[line.substr(0, eq)]);
    }
    if (f["name"].empty()) return false;
    r = record();
    r.config.name = f["name"];
    r.config.display_name = f["display_name"];
    r.config.command_line = f["command_line"];
    r.config.auto_start = f["auto_start"] == "1";
    r.deleted = f["deleted"] == "1";
    // A missing or malformed number parses as 0, so a record without a pid has no supervisor.
    r.pid = static_cast<pid_t>(std::atol(f["pid"].c_str()));
    r.pid_start = std::strtoull(f["pid_start"].c_str(), nullptr, 10);
    r.reset_seconds = static_cast<uint32_t>(std::strtoul(f["reset_seconds"].c_str(), nullptr, 10));
    // actions is a comma list of <type>:<delay_ms> items. An item without a colon is skipped, and
    // any type number other than action_restart becomes action_none.
    for (const std::string& a : str_utils::split(f["actions"], ",")) {
        std::size_t colon = a.find(':');
        if (colon == std::string::npos) continue;
        failure_action fa;
        fa.type = std::atoi(a.substr(0, colon).c_str()) == action_restart ? action_restart : action_none;
        fa.delay_ms = static_cast<uint32_t>(std::strtoul(a.substr(colon + 1).c_str(), nullptr, 10));
        r.actions.push_back(fa);
    }
    return true;
}

// Writes every field in the layout that load_record parses. The string fields go through
// escape_field so that unescape_field can restore them.
bool save_record(const std::string& path, const record& r) {
    std::string actions;
    for (const failure_action& a : r.actions) {
        if (!actions.empty()) actions += ",";
        actions += std::to_string(a.type) + ":" + std::to_string(a.delay_ms);
    }
    std::string text = "name=" + escape_field(r.config.name) + "\n" +
                       "display_name=" + escape_field(r.config.display_name) + "\n" +
                       "command_line=" + escape_field(r.config.command_line) + "\n" +
                       "auto_start=" + (r.config.auto_start ? "1" : "0") + "\n" + "deleted=" + (r.deleted ? "1" : "0") +
                       "\n" + "pid=" + std::to_string(r.pid) + "\n" + "pid_start=" + std::to_string(r.pid_start) +
                       "\n" + "reset_seconds=" + std::to_string(r.reset_seconds) + "\n" + "actions=" + actions + "\n";
    return replace_file(path, text);
}

// A pid counts as the supervisor only when a process with that pid is alive and started at the
// recorded time. A pid of 0, or a reused pid with another start time, fails.
bool supervisor_alive(const record& r) {
    return r.pid > 0 && process_alive(r.pid) && process_start_time(r.pid) == r.pid_start;
}

// Text that does not start with digits gives 0, which query treats as no running program.
pid_t read_pid_file(const std::string& path) { return static_cast<pid_t>(std::atol(read_text_file(path).c_str())); }

// Serialises record changes between processes with an exclusive flock on "<folder>.lock", which is
// the .lock file inside the folder because folder_ ends in a separator. The lock is released when
// the destructor closes the descriptor.
class table_lock {
public:
    explicit table_lock(const std::string& folder) {
        fd_ = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            // Blocks until the lock is free, and retries only when a signal interrupts the wait.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~table_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    table_lock(const table_lock&) = delete;
    table_lock& operator=(const table_lock&) = delete;

private:
    int fd_ = -1;
};

// ---------------------------------------------------------------------------
// The supervisor. It is forked from a process that may run many threads, so
// everything after fork() uses only async-signal-safe calls on memory that
// was prepared before the fork.

struct plan {
    // Everything the supervisor uses is gathered here before fork. The pointers refer into
    // launch's strings and vectors, which the forked child gets as copies of the address space.
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* pid_file = nullptr;
    const char* pid_tmp = nullptr;
    // Opened before fork, then duplicated onto descriptors 0-2 by supervise.
    int devnull = -1;
    const failure_action* actions = nullptr;
    std::size_t action_count = 0;
    uint32_t reset_seconds = 0;
};

// The supervisor sends this once through the report pipe: its own pid and the errno of the first
// start, which is 0 on success.
struct report {
    pid_t supervisor;
    int error;
};

// Loops over short writes and gives up silently on any error other than EINTR. It uses only write,
// so it can run after fork.
void write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Builds the decimal text by hand, staying within async-signal-safe calls. The digits come out
// least significant first and are reversed; for example, 4521 gives "1254" in digits and "4521\n"
// in text. A pid of zero or below is written as 0. The text goes to pid_tmp and is then renamed
// over pid_file, so a reader sees either the old file or the new one.
void write_pid_file(const plan& p, pid_t pid) {
    char digits[24];
    int len = 0;
    unsigned long v = static_cast<unsigned long>(pid > 0 ? pid : 0);
    do {
        digits[len++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    char text[26];
    for (int i = 0; i < len; ++i) text[i] = digits[len - 1 - i];
    text[len] = '\n';
    int fd = ::open(p.pid_tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // When the temporary file cannot be created, the old pid file stays as it was.
    if (fd < 0) return;
    write_all(fd, text, static_cast<std::size_t>(len + 1));
    ::close(fd);
    ::rename(p.pid_tmp, p.pid_file);
}

// Starts the program; its pid, or -1 with the exec error in *error.
pid_t start_program(const plan& p, int* error) {
    // The pipe carries exec failure back to the parent. Both ends are close-on-exec, so a
    // successful execve closes the child's write end and the parent reads end of file. A failed
    // execve writes errno into the pipe instead.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = errno;
        return -1;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        *error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Restores the default disposition of every catchable signal and clears the mask inherited
        // from the supervisor, so the program does not start with SIGTERM and SIGCHLD blocked.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int s = 1; s < NSIG; ++s) {
            if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(p.argv[0], p.argv, p.envp);
        // Reached only when execve failed. The parent takes the error from the pipe, not from the
        // exit status.
        int e = errno;
        write_all(fds[1], &e, sizeof(e));
        ::_exit(127);
    }
    ::close(fds[1]);
    int e = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &e, sizeof(e));
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // A full int means execve failed and the child is exiting, so it is reaped here. A read of 0
    // means the exec succeeded and the pid is returned.
    if (n == static_cast<ssize_t>(sizeof(e))) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        *error = e;
        return -1;
    }
    *error = 0;
    return pid;
}

// Closes every inherited descriptor from 3 upward except keep, using one close_range below keep
// and one above it. For example, keep 7 closes 3-6 and then 8 onward. If either call fails, it
// falls back to closing 3 to 65535 one at a time.
void close_other_descriptors(int keep) {
    // Descriptors 0-2 are /dev/null by now; keep the report pipe.
    if (::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) != 0 ||
        ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != keep) ::close(fd);
        }
    }
}

// Waits up to ms for a stop signal; true when one came.
bool wait_for_stop(uint32_t ms) {
    // Waits only for the stop signals, which supervise has already blocked, as sigtimedwait
    // requires.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    // Uses an absolute monotonic deadline, so after an interruption only the remaining time is
    // waited, not the full delay again.
    const timespec end = pt::monotonic_after_ms(ms);
    timespec now{};
    for (;;) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Borrows a second when the nanoseconds go negative. For example, end 5.2 s and now 3.9 s
        // give {2, -700000000}, which becomes {1, 300000000}.
        timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) return false;
        int sig = ::sigtimedwait(&stop, nullptr, &left);
        if (sig > 0) return true;
        // A timeout ends the wait, while EINTR and other failures loop and wait for the remaining
        // time.
        if (errno == EAGAIN) return false;
    }
}

// Runs in the grandchild. It detaches from the caller's streams and descriptors, starts the
// program once, sends the report, then takes every event through sigwaitinfo. Every path ends in
// _exit.
[[noreturn]] void supervise(const plan& p, int report_fd) {
    ::dup2(p.devnull, 0);
    ::dup2(p.devnull, 1);
    ::dup2(p.devnull, 2);
    close_other_descriptors(report_fd);
    if (::chdir("/") != 0) {
        // Stays where it is.
    }
    // Blocking these signals turns them into events for sigwaitinfo. SIGCHLD is set to its default
    // because an ignored SIGCHLD lets the kernel reap children, so waitpid would get no status.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &dfl, nullptr);

    int error = 0;
    pid_t child = start_program(p, &error);
    // The pid file is in place before the caller learns that the service started.
    if (child > 0) write_pid_file(p, child);
    // The report is sent even when the start failed, carrying the errno that launch treats as
    // failure.
    report rep{::getpid(), error};
    write_all(report_fd, &rep, sizeof(rep));
    ::close(report_fd);
    if (child < 0) ::_exit(1);

    // failures counts failures since the last reset, and last_failure is the monotonic time of the
    // previous failure.
    std::size_t failures = 0;
    timespec last_failure{};
    for (;;) {
        siginfo_t info;
        int sig = ::sigwaitinfo(&set, &info);
        if (sig < 0) continue;
        // Any stop signal is passed to the program as SIGTERM. The supervisor then waits for the
        // program without a time limit, sets the pid file to 0 and exits with 0.
        if (sig != SIGCHLD) {
            ::kill(child, SIGTERM);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            write_pid_file(p, 0);
            ::_exit(0);
        }
        int status = 0;
        // When the program has not actually exited, the SIGCHLD is ignored and the loop keeps
        // waiting.
        if (::waitpid(child, &status, WNOHANG) != child) continue;
        write_pid_file(p, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ::_exit(0);
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The count starts over when at least reset_seconds have passed since the previous
        // failure, and with reset_seconds 0 it never does. For example, with a reset of 60,
        // failures at t=0 and t=30 count 1 and 2, and one at t=100 counts 1 again.
        if (failures > 0 && p.reset_seconds > 0 &&
            now.tv_sec - last_failure.tv_sec >= static_cast<time_t>(p.reset_seconds)) {
            failures = 0;
        }
        ++failures;
        last_failure = now;
        if (p.action_count == 0) ::_exit(1);
        // Uses action failures-1, clamped to the last action. With 3 actions, failures 1, 2 and 3
        // use actions 0, 1 and 2, and every later failure keeps using action 2.
        const failure_action& a = p.actions[(failures < p.action_count ? failures : p.action_count) - 1];
        if (a.type != action_restart) ::_exit(1);
        // A stop signal during the delay ends the supervisor without a restart. The program has
        // already been reaped, so there is nothing to kill.
        if (a.delay_ms > 0 && wait_for_stop(a.delay_ms)) ::_exit(0);
        // A failed restart exits with the pid file left at 0 and no report, since the report pipe
        // is already closed.
        child = start_program(p, &error);
        if (child < 0) ::_exit(1);
        write_pid_file(p, child);
    }
}

// Starts the supervisor; false when it or the program could not be started.
bool launch(const std::vector<std::string>& argv, const std::string& pid_file, const record& r, pid_t& supervisor) {
    // These vectors and strings must stay alive until the fork below, because plan points into
    // them.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The program's environment: ours, with the service's name in
    // KORVELANDINE_SERVICE, so that it knows a service manager started it.
    const std::string marker = std::string(service_name_variable) + "=";
    std::vector<std::string> env_text;
    // Copies the environment except any existing service_name_variable entry, then appends a fresh
    // entry, so the name appears exactly once.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::string(*e).compare(0, marker.size(), marker) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back(marker + r.config.name);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    std::string pid_tmp = pid_file + ".tmp";
    plan p;
    p.argv = args.data();
    p.envp = env.data();
    p.pid_file = pid_file.c_str();
    p.pid_tmp = pid_tmp.c_str();
    p.actions = r.actions.data();
    p.action_count = r.actions.size();
    p.reset_seconds = r.reset_seconds;
    // Opened before fork like everything else the supervisor uses. It is close-on-exec, but its
    // dup2 copies on 0-2 are not, so the program inherits /dev/null as its standard streams.
    p.devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (p.devnull < 0) return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(p.devnull);
        return false;
    }
    // The first child starts a new session, forks the supervisor and exits. The supervisor is
    // therefore not a child of the caller, and the caller reaps only the first child.
    pid_t first = ::fork();
    if (first == 0) {
        ::setsid();
        pid_t sup = ::fork();
        if (sup == 0) {
            ::close(fds[0]);
            supervise(p, fds[1]);
        }
        ::_exit(sup < 0 ? 1 : 0);
    }
    ::close(fds[1]);
    ::close(p.devnull);
    // Both write-side descriptors are closed in the parent first, so only the supervisor holds the
    // pipe's write end. If the supervisor dies before reporting, the read returns 0.
    if (first < 0) {
        ::close(fds[0]);
        return false;
    }
    // Reaps the intermediate child, which exits as soon as it has forked.
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    report rep{0, 0};
    ssize_t n;
    do {
        n = ::read(fds[0], &rep, sizeof(rep));
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    // A short read also covers a failed second fork, where the write end closes without any data.
    if (n != static_cast<ssize_t>(sizeof(rep)) || rep.error != 0) return false;
    supervisor = rep.supervisor;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------

local_service_table::local_service_table(const std::string& folder) : folder_(with_trailing_separator(folder)) {}

// When HOME is unset or empty, the base becomes /tmp/.local/state.
std::string local_service_table::default_folder() {
    if (::geteuid() == 0) return "/var/lib/korvelandine/services/";
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && *state) {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.local/state";
    }
    return path_combine(base, "korvelandine/services/");
}

// Refuses an existing record unless it is marked deleted and its supervisor is gone; in that case
// the old record and pid file are removed first. The new record has no pid and no failure actions,
// so recovery settings from the earlier record are not kept.
bool local_service_table::install(const service_config& config) {
    std::string file = service_file_name(config.name);
    if (file.empty() || config.command_line.empty()) return false;
    // The folder must exist before table_lock, because the lock file lives inside it.
    if (!create_folder(folder_)) return false;
    table_lock lock(folder_);
    std::string path = folder_ + file + ".service";
    record old;
    if (load_record(path, old)) {
        // A service scheduled for removal is gone once its program has ended.
        if (!old.deleted || supervisor_alive(old)) return false;
        ::unlink(path.c_str());
        ::unlink((folder_ + file + ".pid").c_str());
    }
    record r;
    r.config = config;
    return save_record(path, r);
}

// With a live supervisor the service is only asked to stop and marked deleted, and a later
// install, uninstall or query removes its files once it has ended. A repeated uninstall sends
// SIGTERM again and returns true.
bool local_service_table::uninstall(const std::string& name) {
    std::string file = service_file_name(name);
    if (file.empty()) return false;
    table_lock lock(folder_);
    std::string path = folder_ + file + ".service";
    record r;
    if (!load_record(path, r)) return false;
    if (supervisor_alive(r)) {
        // Asked to stop without waiting; the record goes once it has ended.
        ::kill(r.pid, SIGTERM);
        if (!r.deleted) {
            r.deleted = true;
            return save_record(path, r);
        }
        return true;
    }
    ::unlink(path.c_str());
    ::unlink((folder_ + file + ".pid").c_str());
    return true;
}

// Refuses deleted records and services whose supervisor still runs. The program path goes through
// find_program before launch, and the supervisor's pid and start time are saved only after a
// successful start.
bool local_service_table::start(const std::string& name) {
    std::string file = service_file_name(name);
    if (file.empty()) return false;
    table_lock lock(folder_);
    std::string path = folder_ + file + ".service";
    record r;
    if (!load_record(path, r) || r.deleted || supervisor_alive(r)) return false;
    std::vector<std::string> argv = split_command_line_arguments(r.config.command_line);
    if (argv.empty()) return false;
    argv[0] = find_program(argv[0]);
    if (argv[0].empty()) return false;
    pid_t supervisor = 0;
    if (!launch(argv, folder_ + file + ".pid", r, supervisor)) return false;
    r.pid = supervisor;
    // Read while the lock is still held, so that supervisor_alive can later tell this supervisor
    // from a process that reuses its pid.
    r.pid_start = process_start_time(supervisor);
    return save_record(path, r);
}

// The record is only read here. When the supervisor ends, it sets the pid file to 0 itself.
bool local_service_table::stop(const std::string& name) {
    std::string file = service_file_name(name);
    if (file.empty()) return false;
    std::string path = folder_ + file + ".service";
    record r;
    {
        table_lock lock(folder_);
        if (!load_record(path, r) || !supervisor_alive(r)) return false;
    }
    // Not under the table lock: stopping may take a while.
    return terminate_process(r.pid, stop_timeout_ms_);
}

// A deleted record whose supervisor has ended is removed here and reported as unknown. Otherwise
// the state follows from the supervisor and the pid file: no supervisor means stopped, a deleted
// one means stopping, and a live one means running only while the program named in the pid file is
// alive.
bool local_service_table::query(const std::string& name, service_status& status) {
    status = service_status();
    std::string file = service_file_name(name);
    if (file.empty()) return false;
    table_lock lock(folder_);
    std::string path = folder_ + file + ".service";
    record r;
    if (!load_record(path, r)) return false;
    bool alive = supervisor_alive(r);
    if (r.deleted && !alive) {
        ::unlink(path.c_str());
        ::unlink((folder_ + file + ".pid").c_str());
        return false;
    }
    status.service_type = 0x10;  // own process
    if (!alive) {
        status.current_state = service_stopped;
    } else if (r.deleted) {
        status.current_state = service_stop_pending;
        status.process_id = static_cast<uint32_t>(r.pid);
    } else {
        pid_t program = read_pid_file(folder_ + file + ".pid");
        // Between a failure and its restart the program does not run.
        status.current_state = program > 0 && process_alive(program) ? service_running : service_start_pending;
        status.process_id = static_cast<uint32_t>(r.pid);
    }
    return true;
}

// Only the stored record changes. A running supervisor keeps the actions it was given until the
// next start.
bool local_service_table::set_recovery(const std::string& name, uint32_t reset_seconds,
                                       const std::vector<failure_action>& actions) {
    std::string file = service_file_name(name);
    if (file.empty()) return false;
    table_lock lock(folder_);
    std::string path = folder_ + file + ".service";
    record r;
    if (!load_record(path, r) || r.deleted) return false;
    r.reset_seconds = reset_seconds;
    r.actions = actions;
    return save_record(path, r);
}

// Also returns records that are marked deleted. The lock keeps it from reading while another call
// changes the record.
bool local_service_table::get_config(const std::string& name, service_config& config, uint32_t& reset_seconds,
                                     std::vector<failure_action>& actions) {
    std::string file = service_file_name(name);
    if (file.empty()) return false;
    table_lock lock(folder_);
    record r;
    if (!load_record(folder_ + file + ".service", r)) return false;
    config = r.config;
    reset_seconds = r.reset_seconds;
    actions = r.actions;
    return true;
}

}  // namespace platform
