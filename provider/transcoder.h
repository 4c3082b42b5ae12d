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
//   - VirtualDubMod (script rules) is a Windows program: such a rule is
//     reported as unavailable and the file is sent as it is.
//
// Safety: source and output are absolute paths (a file name that starts
// with "-" can never read as an option); codecs must match
// [A-Za-z0-9_.-]+ and not start with "-", the extension [A-Za-z0-9]+;
// a rule that does not is refused with a warning.
//
// Failures: a missing tool, a refused rule, a tool that exits with a status
// other than 0 or leaves an empty file: the temporary file is removed, a
// warning is logged, the answer stays as it was (the library file itself is
// sent) and the result is false.
//
// Concurrency: at most max_running transcodes run at once; further requests
// wait for a free place (the renderer's worker thread waits with them).
// stop() ends the running tools (SIGTERM) and refuses new transcodes; the
// provider calls it when it goes away. The whole result is made before the
// first byte is sent.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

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

    // Ends running transcodes and refuses new ones (for good).
    void stop();
    // Transcodes running now.
    int running() const;

private:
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
