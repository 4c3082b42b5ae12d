// The video probe over FFmpeg loaded on demand: the same answers after the
// libraries were closed and loaded again, a probe that keeps them loaded
// while it is open, a load failure reported as a probe failure, and probes
// on several threads while another closes the libraries whenever it can.
#include <dlfcn.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metadata/CVideoInfo.h"
#include "platform/ffmpeg_library.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::ffmpeg_library;

const std::string& avformat_name() {
    static const std::string name = ffmpeg_library::library_names().back();
    return name;
}

bool avformat_mapped() {
    void* handle = dlopen(avformat_name().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// What the probe says about a file, in one text; "" when it fails.
std::string describe(const std::string& path) {
    CVideoInfo info;
    try {
        info.Open(path);
    } catch (const std::runtime_error&) {
        return std::string();
    }
    std::string text = std::to_string(info.GetWidth()) + "x" + std::to_string(info.GetHeight()) + " " +
                       info.GetVideoCodec() + " (" + info.GetVideoProfile() + ")";
    for (const AudioStreamInfo& a : info.GetAudioStreams())
        text += ", " + a.profile + " " + a.channel_layout + " " + a.sample_format + " " + a.language;
    return text;
}

class VideoInfoLoadingTest : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        ffmpeg_library::unload_if_unused();
        ASSERT_FALSE(avformat_mapped());
        kr_test::video_spec spec;
        spec.audio_args = {"-metadata:s:a:0", "language=ger"};
        video = kr_test::make_video(tmp.file("clip.mp4"), spec);
        ASSERT_FALSE(video.empty());
    }
    void TearDown() override { ffmpeg_library::set_library_names({}); }

    static constexpr const char* expected =
        "64x48 avc1 (H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10), LC stereo fltp ger";
    std::string video;
};

TEST_F(VideoInfoLoadingTest, SameAnswersAfterFFmpegWasUnloaded) {
    EXPECT_EQ(expected, describe(video));
    EXPECT_TRUE(ffmpeg_library::unload_if_unused());
    EXPECT_FALSE(avformat_mapped());
    EXPECT_EQ(expected, describe(video));

    // An open probe keeps the libraries; closing it lets them go.
    CVideoInfo info;
    ASSERT_TRUE(info.Open(video));
    EXPECT_FALSE(ffmpeg_library::unload_if_unused());
    EXPECT_TRUE(avformat_mapped());
    EXPECT_EQ("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", info.GetVideoProfile());
    info.Close();
    EXPECT_TRUE(ffmpeg_library::unload_if_unused());
    EXPECT_FALSE(avformat_mapped());

    // A failed probe holds nothing either.
    const std::string text = tmp.write_file("notes.mp4", "not a video");
    EXPECT_EQ("", describe(text));
    EXPECT_TRUE(ffmpeg_library::unload_if_unused());
}

TEST_F(VideoInfoLoadingTest, LoadFailureIsAProbeFailure) {
    std::vector<std::string> names = ffmpeg_library::library_names();
    names.back() = "libavformat.so.0-missing";
    ffmpeg_library::set_library_names(names);
    CVideoInfo info;
    try {
        info.Open(video);
        ADD_FAILURE() << "the probe succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ("VideoInfo for " + video +
                      ": FFmpeg cannot be loaded: libavformat.so.0-missing: cannot open shared object file: No "
                      "such file or directory",
                  std::string(e.what()));
    }
    EXPECT_EQ(0, info.GetWidth());
    EXPECT_EQ("", info.GetVideoCodec());
    EXPECT_TRUE(info.GetAudioStreams().empty());

    ffmpeg_library::set_library_names({});
    ASSERT_TRUE(info.Open(video));  // the same object, once FFmpeg can be loaded
    EXPECT_EQ(64, info.GetWidth());
}

TEST_F(VideoInfoLoadingTest, ProbesWhileAnotherThreadUnloads) {
    constexpr int threads = 3;
    constexpr int probes = 8;
    std::atomic<int> running{threads};
    std::vector<std::string> answers(threads * probes);
    std::vector<std::thread> probers;
    for (int t = 0; t < threads; ++t) {
        probers.emplace_back([&, t] {
            for (int i = 0; i < probes; ++i) answers[t * probes + i] = describe(video);
            --running;
        });
    }
    std::thread unloader([&] {
        while (running.load() > 0) {
            ffmpeg_library::unload_if_unused();
            std::this_thread::yield();
        }
    });
    for (std::thread& t : probers) t.join();
    unloader.join();
    for (const std::string& answer : answers) EXPECT_EQ(expected, answer);
    // How often the unloader got in between depends on the timing; after the
    // last probe nothing holds the libraries.
    ffmpeg_library::unload_if_unused();
    EXPECT_FALSE(avformat_mapped());
}

}  // namespace
