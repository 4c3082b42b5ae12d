/*
 * Carries out renderer transcode rules by running ffmpeg or the script tool as a child process
 * that writes into a temporary file. transcode() reads the profile's rule, checks codec and
 * extension names, and builds the ffmpeg argument vector in a lambda; transcode_by_script()
 * instead fills a script template. Both end in run_tool(). It takes one of max_running_ places
 * through acquire() and release(), spawns the program, and records the child's pid in children_ so
 * that stop() can signal it. On success it hands the output file to the download answer. lock_
 * guards running_, stopped_, children_ and system_ffmpeg_.
 */
#include "provider/transcoder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "media_types/file_type.h"
#include "platform/process.h"
#include "provider/temporary_file.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/upnp_download_info.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

// The tool a rule chooses; tool_none makes transcode() give up and leave the answer as it was.
enum transcode_tool : int { tool_none = 0, tool_ffmpeg = 1, tool_script = 2 };

// An endless black picture from ffmpeg's lavfi colour source; -shortest cuts it to the audio's
// length.
const char* const black_video = "color=c=black:s=320x240:r=25";
const char* const script_folder = "VirtualDubMod";
const char* const script_tool = "VirtualDubMod/VirtualDubMod";
const char* const black_video_file = "props/black_1200.avi";
// Length of black_video_file in milliseconds (1200 seconds); the script's {END} is counted down
// from it.
constexpr int64_t black_video_ms = 1200000;

// An empty path is false before stat is tried, so a "" setting means no tool.
bool executable_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Codec names are passed as separate ffmpeg arguments, and a leading "-" would read as an option:
// "-f" is refused, "libx264" passes, and "" is refused too.
bool valid_codec(const std::string& codec) {
    if (codec.empty() || codec.front() == '-') return false;
    for (const char c : codec) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The extension becomes the tail of the temporary output name, so only letters and digits: "mp4"
// passes, while "mp4/x" and "" do not.
bool valid_extension(const std::string& extension) {
    if (extension.empty()) return false;
    for (const char c : extension) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

bool has_control_character(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above (UTF-8 text) pass; only C0 controls and DEL count.
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

// A file name of the tool's own folder: no folder part, not hidden.
bool valid_script_name(const std::string& name) {
    // The name is joined to the tool folder, so a "/" could reach elsewhere; the "." test rules
    // out both hidden names and "..".
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos && !has_control_character(name);
}

// Text that can stand between the double quotes of a script string once its
// backslashes are doubled.
bool script_safe(const std::string& text) {
    return text.find('"') == std::string::npos && !has_control_character(text);
}

// Each placeholder of the template replaced where it stands in it; the text
// put in is not searched again.
std::string fill_placeholders(const std::string& text, const std::vector<std::pair<std::string, std::string>>& values) {
    // Walks the template once, building a new string; only at a "{" are the keys tried in the
    // order given, and the first that matches is replaced and skipped. Example: "a{END}b" with
    // {END} as "0" gives "a0b"; a "{" that starts no key is copied unchanged.
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        bool replaced = false;
        if (text[at] == '{') {
            for (const auto& value : values) {
                // Near the end the compared part is cut short by the text's length, so a partial
                // key such as "{DE" at the end does not match.
                if (text.compare(at, value.first.size(), value.first) == 0) {
                    out += value.second;
                    at += value.first.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

void refuse_rule(const std::string& profile, const std::string& source_mime, const char* what) {
    LOG_WARN << "Transcode rule of profile " << profile << " for " << source_mime << " refused: " << what
             << " must be plain names";
}

int64_t file_size(const std::string& path) {
    struct stat st {};
    // -1 when stat fails, so run_tool treats a missing output like an empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

// A limit below 1 is raised to 1, since 0 would make acquire() wait for ever.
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
    // Waits until a place is free or stop() was called; release() and stop() both notify freed_,
    // and the predicate covers spurious wakeups.
    freed_.wait(guard, [this] { return stopped_ || running_ < max_running_; });
    // Stopped wins over a free place: after stop(), no new transcode starts.
    if (stopped_) return false;
    ++running_;
    return true;
}

void transcoder::release() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        --running_;
    }
    // Every waiter wakes and rechecks, but only as many as there are free places get through.
    freed_.notify_all();
}

void transcoder::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    stopped_ = true;
    // Only the children registered by run_tool are signalled; run_tool removes each one again when
    // its spawn returns.
    for (const pid_t pid : children_) ::kill(pid, SIGTERM);
    freed_.notify_all();
}

bool transcoder::transcode(const std::string& profile, upnp_download_info& info) {
    // Only answers that send a file from disk can be transcoded.
    if (info.kind != upnp_download_info::file || info.send_path.empty()) return false;
    std::string source_mime, target_mime, extension, audio_codec, video_codec, script;
    const int tool = transcode_settings(profile, info.send_path, source_mime, target_mime, extension, audio_codec,
                                        video_codec, script);
    if (tool == tool_none) return false;
    // A rule may write its extension as ".mp4"; one dot is dropped so that the check and the
    // temporary name see "mp4".
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    // Script rules take their own path; the codec checks below apply only to ffmpeg.
    if (tool == tool_script) return transcode_by_script(profile, source_mime, target_mime, extension, script, info);

    const std::string program = ffmpeg_program();
    if (program.empty()) {
        LOG_WARN << "FFMPEG not installed with Korvelandine. Transcoding disabled!";
        return false;
    }
    if (!valid_codec(audio_codec) || !valid_codec(video_codec) || !valid_extension(extension)) {
        refuse_rule(profile, source_mime, "codecs and extension");
        return false;
    }
    const std::string source = full_path(info.send_path);
    // With an audio source and a video target, the colour source is input 0 and the file is input
    // 1, hence -map 0:v:0 and -map 1:a:0.
    const bool black_picture =
        media_type_of_mime(source_mime) == media_kind_audio && media_type_of_mime(target_mime) == media_kind_video;
    return run_tool(
        source, extension, target_mime,
        [&](const std::string& output, std::vector<std::string>& argv) {
            // -nostdin keeps ffmpeg off the terminal's input; -y answers yes to overwriting the
            // output file.
            argv = {program, "-nostdin", "-y"};
            if (black_picture) argv.insert(argv.end(), {"-f", "lavfi", "-i", black_video});
            argv.insert(argv.end(), {"-i", source});
            if (black_picture) argv.insert(argv.end(), {"-map", "0:v:0", "-map", "1:a:0"});
            argv.insert(argv.end(), {"-acodec", audio_codec, "-vcodec", video_codec});
            // Needed because the colour source never ends on its own.
            if (black_picture) argv.push_back("-shortest");
            argv.push_back(output);
            return true;
        },
        info);
}

std::string transcoder::script_program() {
    // Looked for only in the installation folder; unlike ffmpeg, there is no system fallback.
    const std::string program = path_combine(configuration::instance().install_folder(), script_tool);
    return executable_file(program) ? program : std::string();
}

bool transcoder::transcode_by_script(const std::string& profile, const std::string& source_mime,
                                     const std::string& target_mime, const std::string& extension,
                                     const std::string& script, upnp_download_info& info) {
    const std::string program = script_program();
    if (program.empty()) {
        LOG_WARN << "VirtualDubMod not installed with Korvelandine. Transcoding disabled!";
        return false;
    }
    if (!valid_script_name(script) || !valid_extension(extension)) {
        refuse_rule(profile, source_mime, "script and extension");
        return false;
    }
    const std::string install = configuration::instance().install_folder();
    const std::string source = full_path(info.send_path);
    std::string video_input = source;
    std::string audio_input;
    int64_t end = 0;
    // A video source stays the only input, with no audio input; audio to video pairs the black
    // video with the track; audio to audio leaves the video input empty.
    if (media_type_of_mime(source_mime) == media_kind_audio) {
        audio_input = source;
        const media_kind target = media_type_of_mime(target_mime);
        if (target == media_kind_video) {
            video_input = path_combine(install, black_video_file);
            // Example: a 300-second track gives 1200000 - 300000 = 900000 ms cut; a 1500-second
            // track goes negative and is clamped to 0; the outer min caps the cut at 1200000 when
            // the duration is negative.
            end =
                std::min<int64_t>(std::max<int64_t>(black_video_ms - int64_t(info.duration) * 1000, 0), black_video_ms);
        } else if (target == media_kind_audio) {
            video_input.clear();
        }
    }
    // Checked after the inputs are chosen, so the black video's path is tested as well.
    if (!script_safe(video_input) || !script_safe(audio_input)) {
        LOG_WARN << "Transcoding of " << source << " by script refused: its path cannot be written into a script";
        return false;
    }
    const std::string text = read_text_file(path_combine(path_combine(install, script_folder), script));

    // Created outside the lambda so that it outlives the tool's run inside run_tool.
    temporary_file script_file(make_temp_file(".vcf"));
    if (script_file.path().empty()) {
        LOG_WARN << "No temporary file for transcoding " << source;
        return false;
    }
    // The script is deleted when script_file goes, after the tool has ended.
    return run_tool(
        source, extension, target_mime,
        [&](const std::string& output, std::vector<std::string>& argv) {
            // Filled inside the builder because {DEST} is only known once run_tool has made the
            // output file.
            const std::string filled = fill_placeholders(text, {{"{VIDEO}", str_utils::escape_backslashes(video_input)},
                                                                {"{AUDIO}", str_utils::escape_backslashes(audio_input)},
                                                                {"{DEST}", str_utils::escape_backslashes(output)},
                                                                {"{END}", std::to_string(end)}});
            if (!write_text_file(script_file.path(), filled)) {
                LOG_WARN << "Transcoding of " << source << " failed: the script could not be written";
                // Returning false makes run_tool give up without starting the tool.
                return false;
            }
            // "/s" and the script path form a single argument.
            argv = {program, "/s" + script_file.path(), "/x"};
            return true;
        },
        info);
}

bool transcoder::run_tool(const std::string& source, const std::string& extension, const std::string& target_mime,
                          const argument_builder& build, upnp_download_info& info) {
    // Blocks until a place is free; returns false only after stop().
    if (!acquire()) return false;
    // The guard gives the place back on every return below, including a failed build or spawn.
    struct slot {
        transcoder& owner;
        ~slot() { owner.release(); }
    } held{*this};

    // The output name carries the rule's extension, from which ffmpeg picks the container.
    temporary_file output(make_temp_file("." + extension));
    if (output.path().empty()) {
        LOG_WARN << "No temporary file for transcoding " << source;
        return false;
    }
    std::vector<std::string> argv;
    if (!build(output.path(), argv)) return false;
    // argv is not empty here: both builders put the program first before returning true.
    const std::string& program = argv.front();

    LOG_VERBOSE << "Transcoding " << source << " to " << target_mime << " with " << program;
    // The callback receives the new child's pid; registering it under lock_ and checking stopped_
    // there catches a stop() that ran between the spawn and the registration.
    const platform::spawn_result r = platform::spawn_program(argv, true, true, [this](pid_t pid) {
        std::lock_guard<std::mutex> guard(lock_);
        children_.insert(pid);
        if (stopped_) ::kill(pid, SIGTERM);
    });
    // Removed once the spawn returns, so a later stop() does not signal a finished child's pid.
    if (r.started) {
        std::lock_guard<std::mutex> guard(lock_);
        children_.erase(r.pid);
    }
    // An exit status of 0 alone is not enough: an empty or missing output also fails, and the
    // temporary output is removed as it goes out of scope.
    if (!r.started || r.exit_status != 0 || file_size(output.path()) <= 0) {
        if (!r.started) {
            LOG_WARN << "Transcoding of " << source << " failed: " << program << " could not be started";
        } else {
            LOG_WARN << "Transcoding of " << source << " failed: " << program << " ended with status " << r.exit_status;
        }
        return false;
    }
    // release() hands the file over to the answer so it outlives this function; the MIME type
    // changes only on success.
    info.mime_type = target_mime;
    info.set_temporary_file(output.release());
    return true;
}
