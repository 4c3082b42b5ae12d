// The FFmpeg loader on files made at test time: the libraries are mapped
// only between the first lease and the unload that follows the last one,
// reload after an unload, stay while a lease is held, and a load that
// cannot succeed is an error the decoder reports, with nothing left mapped.
#include "platform/ffmpeg_library.h"

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/audio_decoder.h"
#include "platform/audio/local_file_reader.h"
#include "platform/ffmpeg_api.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::ffmpeg_library;

// The sonames of the headers, worked out here independently of the loader.
const std::vector<std::string>& sonames() {
    static const std::vector<std::string> names = {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
                                                   "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR),
                                                   "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
                                                   "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)};
    return names;
}

bool mapped(const std::string& soname) {
    void* handle = dlopen(soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

bool any_mapped() {
    for (const std::string& name : sonames())
        if (mapped(name)) return true;
    return false;
}

// The first video stream's width as FFmpeg sees it through the table, or
// a negative FFmpeg error.
int probe_width(const ffmpeg_library::lease& av, const std::string& path) {
    AVDictionary* options = nullptr;
    av->av_dict_set(&options, "format_whitelist", av.allowed_demuxers().c_str(), 0);
    AVFormatContext* ctx = nullptr;
    int rc = av->avformat_open_input(&ctx, path.c_str(), nullptr, &options);
    av->av_dict_free(&options);
    if (rc != 0) return rc;
    rc = av->avformat_find_stream_info(ctx, nullptr);
    int width = AVERROR_STREAM_NOT_FOUND;
    for (unsigned i = 0; rc >= 0 && i < ctx->nb_streams; ++i) {
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            width = ctx->streams[i]->codecpar->width;
            break;
        }
    }
    av->avformat_close_input(&ctx);
    return rc < 0 ? rc : width;
}

class FFmpegLibraryTest : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        ffmpeg_library::unload_if_unused();
        ASSERT_FALSE(any_mapped()) << "the test program must not link FFmpeg";
    }
    void TearDown() override { ffmpeg_library::set_library_names({}); }
};

TEST_F(FFmpegLibraryTest, LoadsForALeaseAndUnloadsWhenNoneIsHeld) {
    const std::string video = kr_test::make_video(tmp.file("clip.mp4"), {});
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(sonames(), ffmpeg_library::library_names());
    EXPECT_FALSE(ffmpeg_library::unload_if_unused());  // nothing loaded

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string error;
        ffmpeg_library::lease av = ffmpeg_library::acquire(&error);
        ASSERT_TRUE(av) << error;
        for (const std::string& name : sonames()) EXPECT_TRUE(mapped(name)) << name;
        EXPECT_EQ(64, probe_width(av, video));
        // The playlist demuxers are left out, the others are there.
        const std::string list = "," + av.allowed_demuxers() + ",";
        EXPECT_EQ(std::string::npos, list.find(",hls,"));
        EXPECT_EQ(std::string::npos, list.find(",concat,"));
        EXPECT_EQ(std::string::npos, list.find(",dash,"));
        EXPECT_NE(std::string::npos, list.find(",mov,mp4,m4a,3gp,3g2,mj2,"));

        // A second lease, moved around; the libraries stay until both end.
        ffmpeg_library::lease second = ffmpeg_library::acquire();
        ffmpeg_library::lease moved = std::move(second);
        EXPECT_FALSE(second);
        av.release();
        EXPECT_FALSE(av);
        EXPECT_FALSE(ffmpeg_library::unload_if_unused());
        EXPECT_TRUE(mapped(sonames()[3]));
        EXPECT_EQ(64, probe_width(moved, video));
        moved = ffmpeg_library::lease();

        EXPECT_TRUE(ffmpeg_library::unload_if_unused());
        EXPECT_FALSE(any_mapped());
    }
}

// librsvg and its kin register GObject types when the SVG decoder first
// runs; the second load must find them still there rather than register
// them again.
TEST_F(FFmpegLibraryTest, SvgDecodesAgainAfterAReload) {
    const std::string svg =
        tmp.write_file("a.svg",
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\"><rect width=\"64\" "
                       "height=\"48\" fill=\"red\"/></svg>\n");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            std::string error;
            ffmpeg_library::lease av = ffmpeg_library::acquire(&error);
            ASSERT_TRUE(av) << error;
            EXPECT_EQ(64, probe_width(av, svg));
        }
        EXPECT_TRUE(ffmpeg_library::unload_if_unused());
        EXPECT_FALSE(mapped(sonames()[2]));
    }
}

TEST_F(FFmpegLibraryTest, FailedLoadIsAnErrorAndLeavesNothingLoaded) {
    const std::string tone = kr_test::make_tone(tmp.file("tone.wav"), 0.2, "pcm_s16le");
    ASSERT_FALSE(tone.empty());
    struct failure {
        int position;             // the name replaced
        std::string replacement;  // by this one
        std::string error;        // what acquire says
    };
    const std::vector<failure> failures = {
        {3, "libavformat.so.0-missing",
         "FFmpeg cannot be loaded: libavformat.so.0-missing: cannot open shared object file: No such file or "
         "directory"},
        // A library without the functions looked for in it.
        {3, sonames()[0], "FFmpeg cannot be loaded: " + sonames()[0] + " has no av_demuxer_iterate"},
    };
    for (const failure& f : failures) {
        SCOPED_TRACE(f.replacement);
        std::vector<std::string> names = sonames();
        names[f.position] = f.replacement;
        ffmpeg_library::set_library_names(names);
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string error;
            EXPECT_FALSE(ffmpeg_library::acquire(&error));
            EXPECT_EQ(f.error, error);
            EXPECT_FALSE(any_mapped());
        }
        platform::audio_decoder decoder;
        std::string error;
        EXPECT_FALSE(decoder.open(std::make_unique<platform::local_file_reader>(tone), &error));
        EXPECT_EQ(f.error, error);
        std::vector<int16_t> samples;
        EXPECT_EQ(platform::audio_decoder::failed, decoder.decode(samples, 44100));
        EXPECT_FALSE(decoder.seek(0));
        EXPECT_EQ(-1, decoder.length_ms());
    }

    // With the right names again, the next lease loads.
    ffmpeg_library::set_library_names({});
    platform::audio_decoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open(std::make_unique<platform::local_file_reader>(tone), &error)) << error;
    std::vector<int16_t> samples;
    EXPECT_EQ(platform::audio_decoder::decoded, decoder.decode(samples, 44100));
    EXPECT_FALSE(ffmpeg_library::unload_if_unused());  // the decoder holds a lease
}

}  // namespace
