/*
 * Builds media files for tests by running the ffmpeg tool as a child process. Each maker assembles
 * an argument list of lavfi sources, stream maps, codec options and finally the output path, then
 * hands it to made. made calls run_ffmpeg and turns a failed run into a non-fatal test failure
 * with ffmpeg's text, returning "" instead of the path. run_ffmpeg starts ffmpeg without a shell,
 * with stdin on /dev/null, and captures stdout and stderr in an unlinked temporary file that it
 * reads back after the child exits.
 */
#include "tests/support/media_generator.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

extern char** environ;

namespace kr_test {

namespace {

// %g gives the shortest form with six significant digits: 1.0 becomes "1", 0.25 stays "0.25",
// 1234567.0 becomes "1.23457e+06".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string made(const std::string& path, const std::vector<std::string>& args) {
    std::string output;
    if (!run_ffmpeg(args, &output)) {
        ADD_FAILURE() << "ffmpeg could not make " << path << ": " << output;
        return std::string();
    }
    return path;
}

}  // namespace

bool run_ffmpeg(const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings of `all`, so `all` must outlive the spawn.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    char log_name[] = "/tmp/kr_ffmpeg_XXXXXX";
    // Unlinked at once, so the log is reachable only through log_fd and leaves nothing in /tmp.
    const int log_fd = ::mkstemp(log_name);
    if (log_fd < 0) return false;
    ::unlink(log_name);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child's stdout and stderr both go to the log file.
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    pid_t pid = 0;
    // posix_spawnp looks ffmpeg up in PATH.
    const int rc = ::posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ok = false;
    // Success needs a started child, reaped and exited normally with 0; a child killed by a signal
    // counts as failure.
    if (rc == 0 && ::waitpid(pid, &status, 0) == pid) ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (output) {
        output->clear();
        char buffer[4096];
        ::lseek(log_fd, 0, SEEK_SET);
        for (ssize_t n; (n = ::read(log_fd, buffer, sizeof buffer)) > 0;) output->append(buffer, std::size_t(n));
        // A spawn that failed left nothing in the log, so this message takes its place.
        if (rc != 0) *output = "cannot start ffmpeg";
    }
    ::close(log_fd);
    return ok;
}

std::string make_video(const std::string& path, const video_spec& spec) {
    const std::string seconds = number(spec.seconds);
    std::vector<std::string> args;
    const bool video = !spec.video_codec.empty();
    const bool audio = !spec.audio_codec.empty();
    if (video) {
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "testsrc=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
                                     ":rate=" + spec.rate + ":duration=" + seconds});
    }
    if (audio) {
        args.insert(args.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=440:sample_rate=" + std::to_string(spec.sample_rate) + ":duration=" + seconds});
    }
    // Input numbers follow the order of the -i options: the sine source is input 1 after a video
    // source, else input 0.
    const std::string video_input = "0:v";
    const std::string audio_input = video ? "1:a" : "0:a";
    // The order of the -map options sets the stream order of the output file, so audio_first makes
    // audio stream 0.
    if (audio && spec.audio_first) args.insert(args.end(), {"-map", audio_input});
    if (video) args.insert(args.end(), {"-map", video_input});
    if (audio && !spec.audio_first) args.insert(args.end(), {"-map", audio_input});
    if (video) {
        args.insert(args.end(), {"-c:v", spec.video_codec});
        if (!spec.pixel_format.empty()) args.insert(args.end(), {"-pix_fmt", spec.pixel_format});
        args.insert(args.end(), spec.video_args.begin(), spec.video_args.end());
    }
    if (audio) {
        args.insert(args.end(), {"-c:a", spec.audio_codec, "-ac", std::to_string(spec.channels)});
        args.insert(args.end(), spec.audio_args.begin(), spec.audio_args.end());
    }
    // These options come last, just before the path, because ffmpeg applies output options to the
    // output file that follows them.
    args.insert(args.end(), spec.container_args.begin(), spec.container_args.end());
    args.push_back(path);
    return made(path, args);
}

std::string make_tone(const std::string& path, double seconds, const std::string& codec,
                      const std::vector<std::string>& extra_args) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + number(seconds)};
    if (!codec.empty()) args.insert(args.end(), {"-c:a", codec});
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(path);
    return made(path, args);
}

std::string make_audio_with_cover(const std::string& path, const std::string& cover) {
    // The suffix check is case-sensitive: "a.MP3" gets AAC.
    const bool mp3 = path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=d=0.3"};
    if (!cover.empty()) {
        // The cover becomes input 1; its picture is copied without re-encoding and marked
        // attached_pic, so it is stored as cover art rather than as a video track.
        args.insert(args.end(),
                    {"-i", cover, "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-disposition:v", "attached_pic"});
    }
    args.insert(args.end(), {"-c:a", mp3 ? "libmp3lame" : "aac"});
    if (mp3) args.insert(args.end(), {"-id3v2_version", "3"});
    args.push_back(path);
    return made(path, args);
}

std::string make_picture(const std::string& path, int width, int height) {
    // testsrc never ends, so -frames:v 1 stops after one frame; -update 1 lets a single-file path
    // without a number pattern be written.
    return made(path, {"-f", "lavfi", "-i", "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height),
                       "-frames:v", "1", "-update", "1", path});
}

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file yields an empty vector.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace kr_test
