/*
 * Builds test media by running the ffmpeg tool on lavfi sources. make_audio_file and
 * make_picture_file assemble an argument list, and made runs it and turns a failure into a
 * non-fatal gtest failure that carries ffmpeg's output, returning the path on success and an empty
 * string otherwise. ffmpeg starts the program directly with posix_spawnp, with stdin from
 * /dev/null and stdout and stderr both going into one temporary file.
 */
#include "tests/support/audio_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

extern char** environ;

namespace kr_test {

namespace {

// Runs ffmpeg with an argument vector (no shell); its output is collected
// in an unlinked temporary file and handed back for the failure message.
bool ffmpeg(std::vector<std::string> args, std::string& output) {
    // These options go before the caller's arguments so they apply to the whole run; -y overwrites
    // an existing output path without prompting, and -v error keeps the captured log to errors.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"});
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay alive and unchanged until
    // posix_spawnp has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    char log_name[] = "/tmp/kr_audio_XXXXXX";
    const int log_fd = ::mkstemp(log_name);
    if (log_fd < 0) {
        output = "cannot create a temporary file";
        return false;
    }
    ::unlink(log_name);
    // The unlinked file stays reachable through log_fd, and the child gets it as both fd 1 and fd
    // 2 through dup2.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    const bool ok = rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    output.clear();
    // The child's writes moved the shared file offset, so the offset is rewound before the log is
    // read back.
    char buffer[4096];
    ::lseek(log_fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(log_fd, buffer, sizeof buffer)) > 0;) output.append(buffer, std::size_t(n));
    // A spawn failure leaves the log empty, so a fixed message replaces it.
    if (rc != 0) output = "cannot start ffmpeg";
    ::close(log_fd);
    return ok;
}

std::string made(const std::string& path, const std::vector<std::string>& args) {
    std::string output;
    if (!ffmpeg(args, output)) {
        ADD_FAILURE() << "ffmpeg could not make " << path << ": " << output;
        return std::string();
    }
    return path;
}

}  // namespace

std::string make_audio_file(const std::string& path, double seconds, const std::vector<std::string>& output_args) {
    char length[32];
    // %g keeps the length short: 0.5 becomes "0.5" and 2.0 becomes "2".
    std::snprintf(length, sizeof length, "%g", seconds);
    std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("sine=frequency=440:duration=") + length};
    args.insert(args.end(), output_args.begin(), output_args.end());
    args.push_back(path);
    return made(path, args);
}

std::string make_picture_file(const std::string& path, int width, int height) {
    return made(path, {"-f", "lavfi", "-i",
                       "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1",
                       "-frames:v", "1", path});
}

}  // namespace kr_test
