#pragma once
// The built server program run as a child process of a test: its own
// session (no controlling terminal), standard input from /dev/null,
// standard output and error into one file, every signal at its default and
// none blocked, the test's environment (set what the program should see
// before starting it).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

extern char** environ;

namespace kr_test {

// build/bin/korvelandine, beside the test programs.
inline std::string korvelandine_program() { return module_folder() + "/korvelandine"; }

class program_process {
public:
    // Starts the program with these arguments (argv[0] is added); its output
    // goes to output_file. A wrapper command (found on PATH) runs first with
    // the program and its arguments after its own.
    program_process(const std::vector<std::string>& args, const std::string& output_file,
                    const std::vector<std::string>& wrapper = {})
        : output_file_(output_file) {
        std::vector<std::string> argv = wrapper;
        argv.push_back(korvelandine_program());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
        if (::posix_spawnp(&pid_, cargv[0], &files, &attr, cargv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&files);
    }
    ~program_process() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait(10000);
        }
    }
    program_process(const program_process&) = delete;
    program_process& operator=(const program_process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !ended_; }
    void send(int sig) {
        if (running()) ::kill(pid_, sig);
    }
    // The exit status (128 + n for signal n), -1 while it still runs after
    // the time-out.
    int wait(int timeout_ms = 60000) {
        if (pid_ <= 0) return -1;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!ended_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                ended_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return status_;
    }
    // Everything it wrote so far.
    std::string output() const { return temp_folder::read_file(output_file_); }

private:
    std::string output_file_;
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// Runs the program to its end; its exit status, the output in *output.
inline int run_program_to_end(const std::vector<std::string>& args, const std::string& output_file,
                              std::string* output = nullptr) {
    program_process p(args, output_file);
    int status = p.wait();
    if (output) *output = p.output();
    return status;
}

}  // namespace kr_test
