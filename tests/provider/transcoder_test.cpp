// The transcoder: the argument vector handed to ffmpeg (a stub in the
// installation that records it), outside names kept as single arguments,
// failures that leave the answer alone, the script tool (a stub that
// records its arguments and script) with the script filled in from its
// template, missing tools, refused rules, the limit on transcodes running at
// once and their end when the server stops; then real ffmpeg runs on
// generated media for a renderer profile that asks for them, whose output
// ffprobe reads.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "library/sort_keys.h"
#include "media_types/file_type.h"
#include "platform/process.h"
#include "provider/media_provider.h"
#include "provider/transcoder.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/upnp_download_info.h"
#include "tests/provider/library_fixture.h"
#include "tests/provider/temporary_files.h"
#include "tests/support/log_file.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using kr_test::temp_folder;

const char* const profiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="audio/mpeg"><extension>mp3</extension></mime-type>
    <mime-type value="audio/x-wav"><extension>wav</extension></mime-type>
    <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
    <mime-type value="image/png"><extension>png</extension></mime-type>
    <mime-type value="text/xml"><extension>xml</extension></mime-type>
    <mime-type value="video/x-matroska"><extension>mkv</extension></mime-type>
    <mime-type value="video/mp4"><extension>mp4</extension></mime-type>
    <mime-type value="video/avi"><extension>avi</extension></mime-type>
    <mime-type value="video/webm"><extension>webm</extension></mime-type>
    <mime-type value="audio/x-flac"><extension>flac</extension></mime-type>
    <mime-type value="audio/ogg"><extension>ogg</extension></mime-type>
    <mime-type value="video/quicktime"><extension>mov</extension></mime-type>
    <mime-type value="video/x-ms-wmv"><extension>wmv</extension></mime-type>
  </profile>
  <profile name="tv"><detector field="User-Agent" value="TestTV"/>
    <transcode from="video/x-matroska" to="video/mp4" extension="mp4" acodec="aac" vcodec="mpeg4"/>
    <transcode from="audio/x-wav" to="video/mp4" extension=".mp4" acodec="aac" vcodec="mpeg4"/>
    <transcode from="video/avi" to="video/mpeg" extension="mpg" script="avi2mpg.vcf"/>
    <transcode from="audio/mpeg" to="audio/mp4" extension="m4a" acodec="aac;touch /tmp/x" vcodec="copy"/>
    <transcode from="video/webm" to="video/mp4" extension="../mp4" acodec="aac" vcodec="mpeg4"/>
    <transcode from="audio/x-flac" to="video/avi" extension="avi" script="tovideo.vcf"/>
    <transcode from="audio/ogg" to="audio/mpeg" extension="mp3" script="tovideo.vcf"/>
    <transcode from="video/quicktime" to="video/avi" extension="avi" script="missing.vcf"/>
    <transcode from="video/x-ms-wmv" to="video/avi" extension="avi" script="../tovideo.vcf"/>
  </profile>
</profiles>
)";

// ffmpeg's stand-in. Records its arguments (one per line) in
// $KR_TEST_TOOL_ARGS, appends
// "start"/"end" to $KR_TEST_TOOL_EVENTS, waits while $KR_TEST_TOOL_HOLD
// names a file that exists, writes "stub" into its last argument unless
// $KR_TEST_TOOL_EMPTY is set, and exits with $KR_TEST_TOOL_EXIT.
const char* const stub = R"(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$KR_TEST_TOOL_ARGS"
echo start >> "$KR_TEST_TOOL_EVENTS"
while [ -n "$KR_TEST_TOOL_HOLD" ] && [ -e "$KR_TEST_TOOL_HOLD" ]; do sleep 0.02; done
for last in "$@"; do :; done
[ -n "$KR_TEST_TOOL_EMPTY" ] || printf stub > "$last"
echo end >> "$KR_TEST_TOOL_EVENTS"
exit "${KR_TEST_TOOL_EXIT:-0}"
)";

// The script tool's stand-in. Records its arguments (one per line) in
// $KR_TEST_TOOL_ARGS and its script (the first argument after "/s") in
// $KR_TEST_TOOL_SCRIPT, then writes "made" into the file of the script's
// SaveAVI line, if any.
const char* const script_stub = R"sh(#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done > "$KR_TEST_TOOL_ARGS"
script="${1#/s}"
cat "$script" > "$KR_TEST_TOOL_SCRIPT"
dest=$(sed -n 's/^VirtualDub.SaveAVI("\(.*\)");$/\1/p' "$script")
[ -z "$dest" ] || printf made > "$dest"
)sh";

// A template as the tool's scripts use the placeholders.
const char* const script_template = R"vcf(VirtualDub.Open("{VIDEO}");
VirtualDub.audio.SetSource("{AUDIO}");
VirtualDub.video.SetRange(0, {END});
VirtualDub.SaveAVI("{DEST}");
)vcf";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class Transcoder : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles)));
        configuration::instance().set_install_folder_override(tmp.file("install/"));
        args_file = tmp.file("args.txt");
        events_file = tmp.file("events.txt");
        ::setenv("KR_TEST_TOOL_ARGS", args_file.c_str(), 1);
        ::setenv("KR_TEST_TOOL_EVENTS", events_file.c_str(), 1);
        ::setenv("KR_TEST_TOOL_SCRIPT", tmp.file("script.txt").c_str(), 1);
        tool.set_system_ffmpeg(tmp.file("no-such-ffmpeg"));
    }
    void TearDown() override {
        for (const char* name : {"KR_TEST_TOOL_ARGS", "KR_TEST_TOOL_EVENTS", "KR_TEST_TOOL_HOLD", "KR_TEST_TOOL_EMPTY",
                                 "KR_TEST_TOOL_EXIT", "KR_TEST_TOOL_SCRIPT"}) {
            ::unsetenv(name);
        }
        configuration::instance().set_install_folder_override("");
        set_profiles(nullptr);
    }
    void install_stub() { install_program("install/ffmpeg/ffmpeg", stub); }
    void install_program(const std::string& name, const char* text) {
        ASSERT_EQ(::chmod(tmp.write_file(name, text).c_str(), 0755), 0);
    }
    // A file answer for a library file.
    static void answer_for(upnp_download_info& info, const std::string& path, const std::string& mime) {
        info.kind = upnp_download_info::file;
        info.source_path = path;
        info.send_path = path;
        info.mime_type = mime;
    }
    // True when the profile's transcode of the file fails and leaves the
    // answer as it was.
    bool unchanged(const std::string& profile, const std::string& path, const std::string& mime) {
        upnp_download_info info;
        answer_for(info, path, mime);
        const bool result = tool.transcode(profile, info);
        return !result && info.send_path == path && info.mime_type == mime && !info.temporary;
    }
    std::vector<std::string> args() const { return lines_of(temp_folder::read_file(args_file)); }

    std::string args_file, events_file;
    transcoder tool;
};

TEST_F(Transcoder, FfmpegGetsAnArgumentVector) {
    install_stub();
    EXPECT_EQ(tool.ffmpeg_program(), tmp.file("install/ffmpeg/ffmpeg"));
    // A name that a shell would read as commands stays one argument.
    const std::string source = tmp.write_file("-x $(touch pwned) ; \"q\".mkv", "video");
    upnp_download_info info;
    answer_for(info, source, "video/x-matroska");
    ASSERT_TRUE(tool.transcode("TV", info));  // profile names in any case

    const std::vector<std::string> a = args();
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[0], "-nostdin");
    EXPECT_EQ((std::vector<std::string>(a.begin() + 1, a.end() - 1)),
              (std::vector<std::string>{"-y", "-i", source, "-acodec", "aac", "-vcodec", "mpeg4"}));
    const std::string output = a.back();
    EXPECT_EQ(output.substr(output.size() - 4), ".mp4");
    EXPECT_EQ(output.front(), '/');
    EXPECT_FALSE(exists(tmp.file("pwned")));

    // The answer sends the output, as the rule's type, and owns it.
    EXPECT_EQ(info.send_path, output);
    EXPECT_EQ(info.source_path, source);
    EXPECT_EQ(info.mime_type, "video/mp4");
    EXPECT_TRUE(info.temporary);
    EXPECT_EQ(temp_folder::read_file(output), "stub");
    info.remove_temporary_file();
    EXPECT_FALSE(exists(output));
    EXPECT_TRUE(exists(source));

    // Audio for a video target: a black picture as long as the track, no
    // fixed length, the streams chosen explicitly.
    const std::string track = tmp.write_file("song.wav", "audio");
    upnp_download_info audio;
    answer_for(audio, track, "audio/x-wav");
    ASSERT_TRUE(tool.transcode("tv", audio));
    const std::vector<std::string> b = args();
    EXPECT_EQ((std::vector<std::string>(b.begin(), b.end() - 1)),
              (std::vector<std::string>{"-nostdin", "-y", "-f", "lavfi", "-i", "color=c=black:s=320x240:r=25", "-i",
                                        track, "-map", "0:v:0", "-map", "1:a:0", "-acodec", "aac", "-vcodec", "mpeg4",
                                        "-shortest"}));
    EXPECT_EQ(audio.mime_type, "video/mp4");
}

TEST_F(Transcoder, FailuresSendTheFileAsItIs) {
    install_stub();
    const std::string source = tmp.write_file("movie.mkv", "video");
    for (const char* how : {"exit", "empty"}) {
        SCOPED_TRACE(how);
        ::setenv(how == std::string("exit") ? "KR_TEST_TOOL_EXIT" : "KR_TEST_TOOL_EMPTY", "1", 1);
        upnp_download_info info;
        answer_for(info, source, "video/x-matroska");
        kr_test::log_file log;
        EXPECT_FALSE(tool.transcode("tv", info));
        EXPECT_EQ(info.send_path, source);
        EXPECT_EQ(info.mime_type, "video/x-matroska");
        EXPECT_FALSE(info.temporary);
        EXPECT_FALSE(exists(args().back()));  // the partial output is gone
        EXPECT_TRUE(log.contains("Transcoding of " + source + " failed"));
        ::unsetenv("KR_TEST_TOOL_EXIT");
        ::unsetenv("KR_TEST_TOOL_EMPTY");
    }
}

TEST_F(Transcoder, ScriptToolRunsItsFilledInTemplate) {
    install_program("install/VirtualDubMod/VirtualDubMod", script_stub);
    tmp.write_file("install/VirtualDubMod/tovideo.vcf", script_template);
    tmp.write_file("install/VirtualDubMod/avi2mpg.vcf", script_template);
    EXPECT_EQ(transcoder::script_program(), tmp.file("install/VirtualDubMod/VirtualDubMod"));
    const std::string black = tmp.file("install/props/black_1200.avi");
    const struct {
        const char* name;
        const char* mime;
        int duration;
        std::string video;  // as written into the script
        std::string audio;  // as written into the script
        const char* end;
        const char* target;
    } cases[] = {
        // Audio for a video target: the black video, cut to the track's
        // length; the backslash of the name doubled.
        {"track\\one.flac", "audio/x-flac", 180, black, tmp.path() + "track\\\\one.flac", "1020000", "video/avi"},
        // Longer than the black video: nothing is cut.
        {"long.flac", "audio/x-flac", 1500, black, tmp.file("long.flac"), "0", "video/avi"},
        // Audio for an audio target: no video; a placeholder in the name
        // stays as it is.
        {"song {DEST}.ogg", "audio/ogg", 200, "", tmp.file("song {DEST}.ogg"), "0", "audio/mpeg"},
        // A video: the video input only.
        {"clip.avi", "video/avi", 60, tmp.file("clip.avi"), "", "0", "video/mpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = tmp.write_file(c.name, "media");
        const std::set<std::string> before = kr_test::temporary_files();
        upnp_download_info info;
        answer_for(info, source, c.mime);
        info.duration = c.duration;
        ASSERT_TRUE(tool.transcode("tv", info));

        const std::vector<std::string> a = args();
        ASSERT_EQ(a.size(), 2u);
        ASSERT_EQ(a[0].rfind("/s/", 0), 0u) << a[0];
        EXPECT_EQ(a[0].substr(a[0].size() - 4), ".vcf");
        EXPECT_EQ(a[1], "/x");
        EXPECT_FALSE(exists(a[0].substr(2))) << "the script is deleted";
        EXPECT_EQ(temp_folder::read_file(tmp.file("script.txt")),
                  "VirtualDub.Open(\"" + c.video + "\");\nVirtualDub.audio.SetSource(\"" + c.audio +
                      "\");\nVirtualDub.video.SetRange(0, " + c.end + ");\nVirtualDub.SaveAVI(\"" + info.send_path +
                      "\");\n");
        // The answer sends the output as the rule's type, and owns it.
        EXPECT_EQ(info.mime_type, c.target);
        EXPECT_EQ(info.source_path, source);
        EXPECT_TRUE(info.temporary);
        EXPECT_EQ(temp_folder::read_file(info.send_path), "made");
        std::set<std::string> after = kr_test::temporary_files();
        EXPECT_EQ(after.erase(info.send_path), 1u);
        EXPECT_EQ(after, before);
    }
}

TEST_F(Transcoder, ScriptToolWithoutTemplateAndRefusedInput) {
    install_program("install/VirtualDubMod/VirtualDubMod", script_stub);
    tmp.write_file("install/VirtualDubMod/tovideo.vcf", script_template);
    kr_test::log_file log;
    const std::set<std::string> before = kr_test::temporary_files();

    // No template: the tool runs with an empty script, makes nothing, and
    // the library file is sent.
    const std::string movie = tmp.write_file("movie.mov", "video");
    EXPECT_TRUE(unchanged("tv", movie, "video/quicktime"));
    EXPECT_EQ(args().size(), 2u);
    EXPECT_TRUE(exists(tmp.file("script.txt")));
    EXPECT_EQ(temp_folder::read_file(tmp.file("script.txt")), "");
    EXPECT_TRUE(log.contains("Transcoding of " + movie + " failed"));
    EXPECT_EQ(kr_test::temporary_files(), before) << "script and output are gone";

    // A script name outside the tool's folder, a name that would end the
    // script's string or its line: refused, the tool never runs.
    ::unlink(args_file.c_str());
    EXPECT_TRUE(unchanged("tv", tmp.write_file("clip.wmv", "v"), "video/x-ms-wmv"));
    EXPECT_TRUE(log.contains("refused: script and extension must be plain names"));
    EXPECT_TRUE(unchanged("tv", tmp.write_file("say \"hi\".flac", "a"), "audio/x-flac"));
    EXPECT_TRUE(unchanged("tv", tmp.write_file("two\nlines.flac", "a"), "audio/x-flac"));
    EXPECT_EQ(log.count("cannot be written into a script"), 2);
    EXPECT_FALSE(exists(args_file));
    EXPECT_EQ(kr_test::temporary_files(), before);
}

TEST_F(Transcoder, UnavailableToolsAndRefusedRules) {
    const std::string movie = tmp.write_file("movie.mkv", "video");
    kr_test::log_file log;
    // No ffmpeg anywhere.
    EXPECT_EQ(tool.ffmpeg_program(), "");
    EXPECT_TRUE(unchanged("tv", movie, "video/x-matroska"));
    EXPECT_TRUE(log.contains("FFMPEG not installed with Korvelandine. Transcoding disabled!"));

    install_stub();
    // A script rule without the script tool in the installation.
    EXPECT_TRUE(unchanged("tv", tmp.write_file("clip.avi", "v"), "video/avi"));
    EXPECT_TRUE(log.contains("VirtualDubMod not installed with Korvelandine. Transcoding disabled!"));
    // Codecs and extensions that are not plain names are refused.
    EXPECT_TRUE(unchanged("tv", tmp.write_file("song.mp3", "a"), "audio/mpeg"));
    EXPECT_TRUE(unchanged("tv", tmp.write_file("clip.webm", "v"), "video/webm"));
    EXPECT_EQ(log.count("refused: codecs and extension must be plain names"), 2);
    // No rule, no profile.
    EXPECT_TRUE(unchanged("tv", tmp.write_file("p.jpg", "p"), "image/jpeg"));
    EXPECT_TRUE(unchanged("", movie, "video/x-matroska"));
    EXPECT_TRUE(unchanged("nobody", movie, "video/x-matroska"));
    EXPECT_FALSE(exists(args_file));  // the stub never ran
}

TEST_F(Transcoder, AtMostTwoAtOnceAndStopEndsThem) {
    install_stub();
    const std::string hold = tmp.write_file("hold", "");
    ::setenv("KR_TEST_TOOL_HOLD", hold.c_str(), 1);
    const std::string source = tmp.write_file("movie.mkv", "video");
    const auto starts = [&] { return static_cast<int>(lines_of(temp_folder::read_file(events_file)).size()); };

    // Four requests: two run, two wait; released, all four finish, and the
    // events never show more than two running.
    std::atomic<int> done{0}, succeeded{0};
    std::vector<std::thread> workers;
    const auto request = [&](int count) {
        workers.clear();
        for (int i = 0; i < count; ++i) {
            workers.emplace_back([&] {
                upnp_download_info info;
                answer_for(info, source, "video/x-matroska");
                if (tool.transcode("tv", info)) ++succeeded;
                ++done;
            });
        }
    };
    request(4);
    ASSERT_TRUE(kr_test::wait_until([&] { return starts() == 2; }));
    EXPECT_EQ(tool.running(), 2);
    ASSERT_EQ(::unlink(hold.c_str()), 0);
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(succeeded.load(), 4);
    int running = 0, most = 0;
    for (const std::string& e : lines_of(temp_folder::read_file(events_file))) {
        running += e == "start" ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(most, 2);
    EXPECT_EQ(tool.running(), 0);

    // Stop: the running tools are ended, the waiting request gives up, and
    // nothing new starts.
    tmp.write_file("hold", "");
    ::unlink(events_file.c_str());
    done = 0;
    succeeded = 0;
    request(3);
    ASSERT_TRUE(kr_test::wait_until([&] { return starts() == 2; }));
    tool.stop();
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(succeeded.load(), 0);
    EXPECT_EQ(starts(), 2);
    upnp_download_info later;
    answer_for(later, source, "video/x-matroska");
    EXPECT_FALSE(tool.transcode("tv", later));
}

std::string ffprobe(const std::string& file, const std::string& folder) {
    const std::string report = folder + "probe.txt";
    const platform::spawn_result r = platform::spawn_program(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration", "-of",
         "default=noprint_wrappers=1", "-o", report, file},
        true, true);
    EXPECT_EQ(r.exit_status, 0) << file;
    return temp_folder::read_file(report);
}

class TranscodeForRenderer : public kr_test::library_test {
protected:
    void SetUp() override {
        library_test::SetUp();
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles)));
        configuration::instance().set_install_folder_override(tmp.file("install/"));
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    }
    void TearDown() override {
        provider.reset();
        configuration::instance().set_install_folder_override("");
        library_test::TearDown();
    }
};

TEST_F(TranscodeForRenderer, AVideoTheProfileAsksForIsSentTranscoded) {
    // Movie B of the library becomes a real Matroska video.
    const std::string movie = tmp.path() + "lib/video/b.mkv";
    kr_test::video_spec spec;
    spec.seconds = 2;
    ASSERT_EQ(kr_test::make_video(movie, spec), movie);
    ASSERT_FALSE(provider->transcoding().ffmpeg_program().empty()) << "ffmpeg is needed";

    std::unique_ptr<http_socket> no_socket;
    http_request request;
    http_request_context context(no_socket, request, pt::ipaddress(127, 0, 0, 1), 0, pt::ipaddress(127, 0, 0, 1), 0);
    std::string sent;
    {
        upnp_download_info info;
        provider->get_download_info(context, "tv", std::to_string(lib.movie_b), nullptr, info);
        ASSERT_EQ(info.kind, upnp_download_info::file);
        EXPECT_EQ(info.mime_type, "video/mp4");
        EXPECT_TRUE(info.temporary);
        sent = info.send_path;
        const std::string probe = ffprobe(sent, tmp.path());
        EXPECT_NE(probe.find("codec_name=mpeg4"), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
        EXPECT_NE(probe.find("duration=2."), std::string::npos) << probe;
    }
    EXPECT_FALSE(exists(sent));  // deleted with the answer

    // A renderer without the rule gets the library file.
    upnp_download_info plain;
    provider->get_download_info(context, "", std::to_string(lib.movie_b), nullptr, plain);
    EXPECT_EQ(plain.send_path, movie);
    EXPECT_FALSE(plain.temporary);
}

TEST_F(TranscodeForRenderer, ALongTrackBecomesAVideoOfItsWholeLengthSlow) {
    // Longer than the four minutes a fixed-length black video would give
    // (some seconds of encoding: labelled slow, and left out of the
    // sanitizer runs, which would only measure ffmpeg).
    const std::string track = tmp.file("long.wav");
    ASSERT_EQ(kr_test::make_tone(track, 250, "pcm_s16le", {"-ar", "8000", "-ac", "1"}), track);
    upnp_download_info info;
    info.kind = upnp_download_info::file;
    info.send_path = info.source_path = track;
    info.duration = 250;
    ASSERT_TRUE(provider->transcoding().transcode("tv", info));
    const std::string probe = ffprobe(info.send_path, tmp.path());
    EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
    const std::size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    EXPECT_NEAR(std::stod(probe.substr(at + 9)), 250.0, 1.0) << probe;
}

}  // namespace
