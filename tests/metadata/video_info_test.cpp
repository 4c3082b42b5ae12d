/*
 * Checks CVideoInfo against media files that FFmpeg writes into a temporary folder. Each test
 * builds a clip with a chosen container, codecs, pixel format or colour tags, opens it, and
 * compares the getters with what the file was made with. Open either returns true or throws a
 * runtime error whose message starts with "VideoInfo for <path>: ". After a failure, every getter
 * answers 0, 0.0 or "". Other tests feed the probe crafted playlists, randomly damaged copies and
 * a zero probe time limit, and check that an object which failed to open can open again.
 */
#include "metadata/CVideoInfo.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::make_video;
using kr_test::video_spec;

// Fixture on the temp folder base, so each test writes its media into its own temporary directory.
class VideoInfoTest : public kr_test::temp_folder_test {
protected:
    // The message of the runtime error that Open raises, "" when it succeeds.
    static std::string open_error(CVideoInfo& info, const std::string& path) {
        // A successful Open returns normally and the caller ignores its value, so "" stands for
        // success; exceptions other than std::runtime_error pass through and fail the test.
        try {
            info.Open(path);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return std::string();
    }
};

// With 30000/1001 frames per second, the rate is 29.97…, so a tolerance of 0.01 is used instead of
// equality.
TEST_F(VideoInfoTest, Mp4H264WithAacReportsStreamProperties) {
    video_spec spec;
    spec.width = 160;
    spec.height = 90;
    spec.rate = "30000/1001";
    spec.seconds = 2;
    const std::string path = make_video(tmp.file("clip.mp4"), spec);
    ASSERT_FALSE(path.empty());

    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(160, info.GetWidth());
    EXPECT_EQ(90, info.GetHeight());
    EXPECT_EQ("avc1", info.GetVideoCodec());
    EXPECT_EQ("H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10", info.GetVideoProfile());
    EXPECT_NEAR(29.97, info.GetFrameRate(), 0.01);
    // The two seconds requested come back exactly, because the duration is reported in whole
    // seconds (see DurationDropsTheFraction).
    EXPECT_EQ(2.0, info.GetDuration());
    EXPECT_EQ(12, info.GetBitsPerPixel());
    EXPECT_EQ(1, info.GetDynamicRange());
    EXPECT_GT(info.GetStreamDuration(), 0);
    EXPECT_GE(info.GetVideoBitrate(), 0.0);

    // MP4 AAC: the low 16 bits of 'mp4a'.
    EXPECT_EQ(0x706D, info.GetAudioFormatTag());
    EXPECT_EQ(2, info.GetAudioChannels());
    EXPECT_EQ(48000, info.GetAudioSampleRate());
    EXPECT_GT(info.GetAudioBitrate(), 0.0);
    const auto streams = info.GetAudioStreams();
    ASSERT_EQ(1u, streams.size());
    // The index counts every stream in the container, and the video stream comes first here, so
    // the only audio stream is index 1.
    EXPECT_EQ(1, streams[0].index);
    EXPECT_EQ("LC", streams[0].profile);
    EXPECT_EQ("stereo", streams[0].channel_layout);
    EXPECT_EQ("fltp", streams[0].sample_format);
    EXPECT_EQ("und", streams[0].language);
}

TEST_F(VideoInfoTest, StreamWithoutCodecTagGivesDecoderName) {
    video_spec spec;
    spec.audio_codec = "libvorbis";
    spec.audio_args = {"-metadata:s:a:0", "language=fre"};
    const std::string path = make_video(tmp.file("clip.mkv"), spec);
    ASSERT_FALSE(path.empty());

    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ("h264", info.GetVideoCodec());
    // Matroska gives no tag: the table by codec.
    EXPECT_EQ(0x674F, info.GetAudioFormatTag());
    ASSERT_EQ(1u, info.GetAudioStreams().size());
    EXPECT_EQ("fre", info.GetAudioStreams()[0].language);
    EXPECT_EQ("Vorbis", info.GetAudioStreams()[0].profile);  // no profile: the long name
}

TEST_F(VideoInfoTest, PcmBitRateIsComputedAndTheContainerTagKept) {
    video_spec spec;
    spec.video_codec = "mpeg4";
    spec.audio_codec = "pcm_s16le";
    const std::string path = make_video(tmp.file("clip.avi"), spec);
    ASSERT_FALSE(path.empty());

    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    // For uncompressed PCM the rate is sample rate × bits per sample × channels, here 48000 × 16 ×
    // 2 = 1536000.
    EXPECT_EQ(1536000.0, info.GetAudioBitrate());
    EXPECT_EQ(0x0001, info.GetAudioFormatTag());  // WAVE_FORMAT_PCM from the AVI header
    EXPECT_EQ(16, info.GetAudioBitsPerSample());
    EXPECT_EQ("FMP4", info.GetVideoCodec());
    EXPECT_EQ("s16", info.GetAudioStreams()[0].sample_format);
}

// At 10 frames per second, 5.9 seconds is 59 frames; the reported duration is truncated to 5.0,
// not rounded to 6.0.
TEST_F(VideoInfoTest, DurationDropsTheFraction) {
    video_spec spec;
    spec.rate = "10";
    spec.seconds = 5.9;
    spec.audio_codec = "";
    const std::string path = make_video(tmp.file("clip.mkv"), spec);
    ASSERT_FALSE(path.empty());

    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(5.0, info.GetDuration());
    // With no audio stream, every audio getter gives 0 and the stream list is empty.
    EXPECT_EQ(0.0, info.GetAudioBitrate());
    EXPECT_EQ(0, info.GetAudioChannels());
    EXPECT_TRUE(info.GetAudioStreams().empty());
}

// Raw video in NUT keeps the requested pixel format, so each case tests only the mapping from
// format to bits; the two formats expected to give 0 are not counted by the probe.
TEST_F(VideoInfoTest, BitsPerPixelFollowsThePixelFormat) {
    const struct {
        const char* pixel_format;
        int bits;
    } cases[] = {
        {"yuv420p", 12}, {"rgb24", 24}, {"yuv420p10le", 0}, {"gray", 8},
        {"yuv422p", 16}, {"bgra", 32},  {"monow", 1},       {"rgb565be", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixel_format);
        video_spec spec;
        spec.video_codec = "rawvideo";
        spec.pixel_format = c.pixel_format;
        spec.audio_codec = "";
        spec.seconds = 0.2;
        const std::string path = make_video(tmp.file(std::string(c.pixel_format) + ".nut"), spec);
        ASSERT_FALSE(path.empty());
        CVideoInfo info;
        ASSERT_TRUE(info.Open(path));
        EXPECT_EQ(c.bits, info.GetBitsPerPixel());
    }
}

// Only PQ transfer (smpte2084) combined with BT.2020 primaries and matrix gives 2; any other
// combination gives 1, and 0 is reserved for a failed or closed probe.
TEST_F(VideoInfoTest, DynamicRangeNeedsPqBt2020MatrixAndPrimaries) {
    const struct {
        const char* primaries;
        const char* transfer;
        const char* matrix;
        int range;
    } cases[] = {
        {"bt2020", "smpte2084", "bt2020nc", 2},
        {"bt2020", "bt709", "bt2020nc", 1},
        {"bt2020", "arib-std-b67", "bt2020nc", 1},  // hybrid log-gamma counts as standard
        {"bt709", "bt709", "bt709", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transfer);
        video_spec spec;
        spec.audio_codec = "";
        spec.seconds = 0.2;
        spec.video_args = {"-color_primaries", c.primaries, "-color_trc", c.transfer, "-colorspace", c.matrix};
        // A running counter gives each case its own file name, since the transfer names alone are
        // not the file names.
        const std::string path = make_video(tmp.file("hdr" + std::to_string(n++) + ".mkv"), spec);
        ASSERT_FALSE(path.empty());
        CVideoInfo info;
        ASSERT_TRUE(info.Open(path));
        EXPECT_EQ(c.range, info.GetDynamicRange());
    }
}

// The first video stream decides the size (96x64, not 32x16), while an audio stream that comes
// before it is still reported, at container index 0.
TEST_F(VideoInfoTest, FirstVideoStreamIsProbedAndEarlierAudioCounts) {
    // Audio first, then two video streams of different sizes.
    const std::string path = tmp.file("multi.mkv");
    ASSERT_TRUE(kr_test::run_ffmpeg({"-f",   "lavfi",     "-i",   "sine=duration=1",
                                     "-f",   "lavfi",     "-i",   "testsrc=size=96x64:duration=1",
                                     "-f",   "lavfi",     "-i",   "testsrc=size=32x16:duration=1",
                                     "-map", "0:a",       "-map", "1:v",
                                     "-map", "2:v",       "-c:v", "libx264",
                                     "-c:a", "pcm_s16le", path}));
    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(96, info.GetWidth());
    EXPECT_EQ(64, info.GetHeight());
    const auto streams = info.GetAudioStreams();
    ASSERT_EQ(1u, streams.size());
    EXPECT_EQ(0, streams[0].index);
    EXPECT_EQ(44100.0 * 16, info.GetAudioBitrate());  // the sine source is mono 44.1 kHz
}

// The expected 0 shows that the video rate is held at zero rather than going below it when the
// audio rate exceeds the container's.
TEST_F(VideoInfoTest, VideoBitrateIsNeverNegative) {
    // Two frames five seconds apart and a tenth of a second of 320 kbit/s
    // MP3: the container's rate (size over duration) is far below what the
    // audio stream claims.
    const std::string path = tmp.file("sparse.mkv");
    ASSERT_TRUE(
        kr_test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=0.2:duration=10", "-f", "lavfi", "-i",
                             "sine=duration=0.1", "-c:v", "libx264", "-c:a", "libmp3lame", "-b:a", "320k", path}));
    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(320000.0, info.GetAudioBitrate());
    EXPECT_EQ(0.0, info.GetVideoBitrate());
}

// Four ways to fail: a file without video, a file FFmpeg cannot read, a missing path, and a FIFO.
// The FIFO is refused before it is read, so the probe does not wait for a writer.
TEST_F(VideoInfoTest, FailuresNameThePathAndTheReason) {
    const std::string audio_only = kr_test::make_tone(tmp.file("tone.m4a"), 0.5, "aac");
    ASSERT_FALSE(audio_only.empty());
    const std::string text = tmp.write_file("notes.mp4", "this is not a video\n");
    const std::string missing = tmp.file("missing.mp4");
    ::mkfifo(tmp.file("fifo.mp4").c_str(), 0600);

    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {audio_only, "VideoInfo for " + audio_only + ": No video stream found"},
        {text, "VideoInfo for " + text + ": Error on avformat_open_input: Invalid data found when processing input"},
        {missing, "VideoInfo for " + missing + ": Error on avformat_open_input: No such file or directory"},
        {tmp.file("fifo.mp4"),
         "VideoInfo for " + tmp.file("fifo.mp4") + ": Error on avformat_open_input: not a regular file"},
    };
    for (const auto& c : cases) {
        CVideoInfo info;
        EXPECT_EQ(c.message, open_error(info, c.path));
        // Closed after the failure: every getter answers 0 or "".
        EXPECT_EQ(0, info.GetWidth());
        EXPECT_EQ(0.0, info.GetDuration());
        EXPECT_EQ(0.0, info.GetVideoBitrate());
        EXPECT_EQ(0.0, info.GetAudioBitrate());
        EXPECT_EQ(0, info.GetDynamicRange());
        EXPECT_EQ("", info.GetVideoCodec());
        EXPECT_TRUE(info.GetAudioStreams().empty());
    }
}

// "concat:" at the start of a name is an FFmpeg protocol prefix; because the path is absolute, the
// name stays a plain local file.
TEST_F(VideoInfoTest, FileNameWithColonIsNotTakenAsAProtocol) {
    video_spec spec;
    spec.audio_codec = "";
    spec.seconds = 0.2;
    const std::string path = make_video(tmp.file("concat:clip.mp4"), spec);
    ASSERT_FALSE(path.empty());
    CVideoInfo info;
    ASSERT_TRUE(info.Open(path));
    EXPECT_EQ(64, info.GetWidth());
}

// The files hold an FFmpeg concat script and two HLS playlists, one listing a local file and one a
// URL on the listener; each must be refused rather than followed.
TEST_F(VideoInfoTest, PlaylistsInsideAFileCannotOpenAnythingElse) {
    // A real video beside the crafted files, and a listener that would see
    // any attempt to fetch a URL.
    video_spec spec;
    spec.audio_codec = "";
    spec.seconds = 0.2;
    ASSERT_FALSE(make_video(tmp.file("real.mp4"), spec).empty());

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Binding to port 0 lets the kernel choose a free port, and getsockname then reads the chosen
    // port into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    ASSERT_EQ(0, ::listen(listener, 4));
    socklen_t len = sizeof addr;
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/seg.ts";

    const std::string files[] = {
        tmp.write_file("concat.mp4", "ffconcat version 1.0\nfile 'real.mp4'\n"),
        tmp.write_file("local.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nreal.mp4\n#EXT-X-ENDLIST\n"),
        tmp.write_file("remote.mkv", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + url + "\n#EXT-X-ENDLIST\n"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CVideoInfo info;
        EXPECT_NE("", open_error(info, file));
        EXPECT_EQ(0, info.GetWidth());
    }
    // A timeout of 0 checks for a waiting connection without blocking; 0 ready descriptors means
    // no probe connected.
    pollfd pfd{listener, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&pfd, 1, 0)) << "the probe connected to " << url;
    ::close(listener);
}

// The time limit is set through static methods, so it applies to every CVideoInfo. It is restored
// right after the failing Open, before any check, so a failed expectation cannot leave it at 0.
TEST_F(VideoInfoTest, ProbeEndsAtItsTimeLimit) {
    video_spec spec;
    spec.audio_codec = "";
    spec.seconds = 0.2;
    const std::string path = make_video(tmp.file("clip.mp4"), spec);
    ASSERT_FALSE(path.empty());

    const int64_t old_limit = CVideoInfo::GetProbeTimeLimit();
    CVideoInfo::SetProbeTimeLimit(0);
    CVideoInfo info;
    const std::string error = open_error(info, path);
    CVideoInfo::SetProbeTimeLimit(old_limit);
    EXPECT_EQ("VideoInfo for " + path + ": Error on avformat_open_input: Immediate exit requested", error);

    ASSERT_TRUE(info.Open(path));  // the same object opens again with the normal limit
    EXPECT_EQ(64, info.GetWidth());
}

}  // namespace

namespace {

// Damaged copies of real videos: Open answers (true or a runtime error),
// and the getters answer on whatever was found.
TEST_F(VideoInfoTest, DamagedVideosGetAnAnswer) {
    std::vector<std::vector<unsigned char>> seeds;
    for (const char* name : {"seed.mp4", "seed.mkv", "seed.avi"}) {
        video_spec spec;
        spec.seconds = 0.3;
        if (std::string(name) == "seed.avi") {
            spec.video_codec = "mpeg4";
            spec.audio_codec = "pcm_s16le";
        }
        const std::string path = make_video(tmp.file(name), spec);
        ASSERT_FALSE(path.empty());
        seeds.push_back(kr_test::read_bytes(path));
    }
    // A fixed seed makes all 150 rounds repeat exactly from run to run.
    std::mt19937 random(4141);
    int opened = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<unsigned char> bytes = seeds[round % seeds.size()];
        // The bound draws a new random number at every check, yet the first pass always runs and i
        // = 8 always stops, so each round changes between one and eight bytes.
        for (int i = 0; i < 1 + static_cast<int>(random() % 8); ++i) {
            // Mostly the headers, where the stream properties are.
            const std::size_t span = random() % 4 ? std::min<std::size_t>(bytes.size(), 2048) : bytes.size();
            bytes[random() % span] = static_cast<unsigned char>(random());
        }
        // One round in six also cuts the file to a random length shorter than the seed.
        if (random() % 6 == 0) bytes.resize(random() % bytes.size());
        const std::string path = tmp.file("damaged" + std::to_string(round % 3) +
                                          (round % 3 == 0   ? ".mp4"
                                           : round % 3 == 1 ? ".mkv"
                                                            : ".avi"));
        ASSERT_TRUE(kr_test::write_bytes(path, bytes));

        CVideoInfo info;
        const std::string error = open_error(info, path);
        if (error.empty()) {
            ++opened;
        } else {
            // rfind with position 0 can only match at the start, so 0 means the message begins
            // with the path prefix.
            EXPECT_EQ(0u, error.rfind("VideoInfo for " + path + ": ", 0)) << error;
        }
        EXPECT_GE(info.GetVideoBitrate(), 0.0);
        EXPECT_GE(info.GetAudioBitrate(), 0.0);
        // Even on damaged input, the codec text must hold only printable ASCII.
        for (unsigned char c : info.GetVideoCodec()) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
        // The values are ignored: these getters only need to return on whatever the damaged file
        // left behind.
        info.GetVideoProfile();
        info.GetAudioStreams();
    }
    // At least one damaged copy must still open, so the loop also covers getters on a partly read
    // file.
    EXPECT_GT(opened, 0);
}

}  // namespace
