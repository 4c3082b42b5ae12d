#pragma once
// Transcoding a file for a renderer whose profile asks for it.
//
// A renderer profile (profiles.xml) may hold transcode rules: for a source
// MIME type the MIME type sent instead ("to"), the extension of the result
// and either an audio and a video codec for ffmpeg or the name of a
// VirtualDubMod script. transcode() runs the tool into a new temporary file
// and makes the download answer send that file (deleted after sending).
//
// Linux forms:
//   - ffmpeg: "ffmpeg/ffmpeg" of the installation folder when it is there,
//     else Debian's /usr/bin/ffmpeg. It runs through posix_spawn with an
//     argument vector (never a shell), its output and messages discarded:
//         ffmpeg -nostdin -y -i <source> -acodec <a> -vcodec <v> <output>
//     An audio source with a video target gets a black picture from
//     ffmpeg's own colour source as its video, as long as the track lasts
//     (no data file, and no track is cut short):
//         ffmpeg -nostdin -y -f lavfi -i color=c=black:s=320x240:r=25
//                -i <source> -map 0:v:0 -map 1:a:0 -acodec <a> -vcodec <v>
//                -shortest <output>
//   - VirtualDubMod (script rules): an outside program that an installation
//     puts beside the server, like its own ffmpeg, as
//         <installation folder>/VirtualDubMod/VirtualDubMod
//     (e.g. /opt/korvelandine/VirtualDubMod/VirtualDubMod, or
//     build/bin/VirtualDubMod/VirtualDubMod for a build); it is looked for
//     nowhere else. Its script templates lie in the same folder, and the
//     black video for audio with a video target (1200 seconds) is
//     <installation folder>/props/black_1200.avi. The rule's template is
//     filled in and written to a temporary ".vcf" file:
//         {VIDEO}  the video input: the source; the black video for audio
//                  with a video target; "" for audio with an audio target
//         {AUDIO}  the audio input: the source when it is audio, else ""
//         {DEST}   the output file
//         {END}    milliseconds cut from the end of the black video so that
//                  it lasts as long as the track: 1200000 - duration x 1000
//                  (0 for a track of 1200 seconds or more), else 0
//     Paths are used as they are with every backslash doubled (the script
//     writes them as quoted strings). The template is read once and each
//     placeholder replaced where it stands in it: text put in is never
//     searched again, so a file name holding "{DEST}" stays as it is. A
//     missing template gives an empty script, run all the same. The tool
//     runs as
//         VirtualDubMod /s<script> /x
//     (the Windows command line /s"<script>" /x split into its arguments:
//     the quotes there only keep the path together); the script file is
//     deleted when the tool has ended.
//
// Safety: source and output are absolute paths (a file name that starts
// with "-" can never read as an option); codecs must match
// [A-Za-z0-9_.-]+ and not start with "-", the extension [A-Za-z0-9]+, the
// script name must be a plain file name of the tool's folder (no "/", not
// starting with "."); a rule that does not is refused with a warning. A
// path that cannot stand inside a quoted script string (one holding a
// double quote or a control character) is not transcoded by script.
//
// Failures: a missing tool, a refused rule, a tool that exits with a status
// other than 0 or leaves an empty file: the temporary files are removed, a
// warning is logged, the answer stays as it was (the library file itself is
// sent) and the result is false.
//
// Concurrency: at most max_running transcodes (of either tool) run at once;
// further requests wait for a free place (the renderer's worker thread
// waits with them). stop() ends the running tools (SIGTERM) and refuses new
// transcodes; the provider calls it when it goes away. The whole result is
// made before the first byte is sent.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct upnp_download_info;

class transcoder {
public:
    static constexpr int default_max_running = 2;

    explicit transcoder(int max_running = default_max_running);
    ~transcoder();
    transcoder(const transcoder&) = delete;
    transcoder& operator=(const transcoder&) = delete;

    // Runs the profile's rule for the answer's file (see above). True when
    // the answer now sends the transcoded file with the rule's MIME type.
    bool transcode(const std::string& profile, upnp_download_info& info);

    // The program used when the installation has no "ffmpeg/ffmpeg"
    // ("/usr/bin/ffmpeg" unless changed; tests point it elsewhere).
    void set_system_ffmpeg(const std::string& path);
    // The ffmpeg program to run; "" when there is none.
    std::string ffmpeg_program() const;
    // The script tool of the installation; "" when there is none.
    static std::string script_program();

    // Ends running transcodes and refuses new ones (for good).
    void stop();
    // Transcodes running now.
    int running() const;

private:
    // Fills in the tool's arguments (argv[0] the program) for the output
    // file; false gives up.
    using argument_builder = std::function<bool(const std::string& output, std::vector<std::string>& argv)>;

    bool transcode_by_script(const std::string& profile, const std::string& source_mime, const std::string& target_mime,
                             const std::string& extension, const std::string& script, upnp_download_info& info);
    // Runs a tool into a new temporary file with the extension (at most
    // max_running at once); on success the answer sends that file as
    // target_mime.
    bool run_tool(const std::string& source, const std::string& extension, const std::string& target_mime,
                  const argument_builder& build, upnp_download_info& info);
    bool acquire();
    void release();

    const int max_running_;
    mutable std::mutex lock_;
    std::condition_variable freed_;
    int running_ = 0;
    bool stopped_ = false;
    std::set<pid_t> children_;
    std::string system_ffmpeg_ = "/usr/bin/ffmpeg";
};
