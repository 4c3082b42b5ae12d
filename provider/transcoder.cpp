#include "provider/transcoder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "media_types/file_type.h"
#include "platform/process.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/upnp_download_info.h"
#include "utils/path_utils.h"

namespace {

enum transcode_tool : int { tool_none = 0, tool_ffmpeg = 1, tool_script = 2 };

const char* const black_video = "color=c=black:s=320x240:r=25";

bool executable_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool valid_codec(const std::string& codec) {
    if (codec.empty() || codec.front() == '-') return false;
    for (const char c : codec) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool valid_extension(const std::string& extension) {
    if (extension.empty()) return false;
    for (const char c : extension) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

transcoder::transcoder(int max_running) : max_running_(max_running < 1 ? 1 : max_running) {}

transcoder::~transcoder() { stop(); }

void transcoder::set_system_ffmpeg(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    system_ffmpeg_ = path;
}

std::string transcoder::ffmpeg_program() const {
    const std::string own = path_combine(configuration::instance().install_folder(), "ffmpeg/ffmpeg");
    if (executable_file(own)) return own;
    std::string system;
    {
        std::lock_guard<std::mutex> guard(lock_);
        system = system_ffmpeg_;
    }
    return executable_file(system) ? system : std::string();
}

int transcoder::running() const {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}

bool transcoder::acquire() {
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [this] { return stopped_ || running_ < max_running_; });
    if (stopped_) return false;
    ++running_;
    return true;
}

void transcoder::release() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        --running_;
    }
    freed_.notify_all();
}

void transcoder::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    for (const pid_t pid : children_) ::kill(pid, SIGTERM);
    freed_.notify_all();
}

bool transcoder::transcode(const std::string& profile, upnp_download_info& info) {
    if (info.kind != upnp_download_info::file || info.send_path.empty()) return false;
    std::string source_mime, target_mime, extension, audio_codec, video_codec, script;
    const int tool = transcode_settings(profile, info.send_path, source_mime, target_mime, extension, audio_codec,
                                        video_codec, script);
    if (tool == tool_none) return false;
    if (tool == tool_script) {
        LOG_WARN << "VirtualDubMod not installed with Korvelandine. Transcoding disabled!";
        return false;
    }
    const std::string program = ffmpeg_program();
    if (program.empty()) {
        LOG_WARN << "FFMPEG not installed with Korvelandine. Transcoding disabled!";
        return false;
    }
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    if (!valid_codec(audio_codec) || !valid_codec(video_codec) || !valid_extension(extension)) {
        LOG_WARN << "Transcode rule of profile " << profile << " for " << source_mime
                 << " refused: codecs and extension must be plain names";
        return false;
    }
    const std::string source = full_path(info.send_path);

    if (!acquire()) return false;
    struct slot {
        transcoder& owner;
        ~slot() { owner.release(); }
    } held{*this};

    const std::string output = make_temp_file("." + extension);
    if (output.empty()) {
        LOG_WARN << "No temporary file for transcoding " << source;
        return false;
    }
    const bool black_picture =
        media_type_of_mime(source_mime) == media_kind_audio && media_type_of_mime(target_mime) == media_kind_video;
    std::vector<std::string> argv = {program, "-nostdin", "-y"};
    if (black_picture) argv.insert(argv.end(), {"-f", "lavfi", "-i", black_video});
    argv.insert(argv.end(), {"-i", source});
    if (black_picture) argv.insert(argv.end(), {"-map", "0:v:0", "-map", "1:a:0"});
    argv.insert(argv.end(), {"-acodec", audio_codec, "-vcodec", video_codec});
    if (black_picture) argv.push_back("-shortest");
    argv.push_back(output);

    LOG_VERBOSE << "Transcoding " << source << " to " << target_mime << " with " << program;
    const platform::spawn_result r = platform::spawn_program(argv, true, true, [this](pid_t pid) {
        std::lock_guard<std::mutex> guard(lock_);
        children_.insert(pid);
        if (stopped_) ::kill(pid, SIGTERM);
    });
    if (r.started) {
        std::lock_guard<std::mutex> guard(lock_);
        children_.erase(r.pid);
    }
    if (!r.started || r.exit_status != 0 || file_size(output) <= 0) {
        if (!r.started) {
            LOG_WARN << "Transcoding of " << source << " failed: " << program << " could not be started";
        } else {
            LOG_WARN << "Transcoding of " << source << " failed: " << program << " ended with status " << r.exit_status;
        }
        ::unlink(output.c_str());
        return false;
    }
    info.mime_type = target_mime;
    info.set_temporary_file(output);
    return true;
}
