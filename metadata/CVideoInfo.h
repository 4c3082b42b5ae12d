#pragma once
// CVideoInfo: the technical properties of one video file, read through
// FFmpeg (libavformat/libavcodec/libavutil of Debian 12), loaded on first
// need by platform/ffmpeg_library and held from Open to Close.
//
//     CVideoInfo info;
//     info.Open(path);             // throws std::runtime_error on failure
//     int w = info.GetWidth();     // ... the getters below
//
// Open runs under the process-wide video_probe_lock: only one thread at a
// time opens and scans a file. The getters and the close on destruction run
// outside the lock; each object belongs to one thread.
//
// Files come from the user's shares and are untrusted:
//   - only regular files are opened (a FIFO would block the open, and with it
//     every other probe, forever);
//   - the file is opened as "file:<path>" with the protocol whitelist "file";
//     a demuxer may open nothing besides the file itself, and the playlist
//     demuxers (ffconcat, HLS, DASH) are not used at all, so a playlist
//     renamed to .mp4 cannot make the server read other files or fetch URLs;
//   - probing is bounded: probesize and analyzeduration limits, and an
//     interrupt callback that ends the open and the stream scan after
//     probe_time_limit_ms of wall-clock time;
//   - bit rates are summed in 64 bits and clamped into range; a video bit
//     rate that would come out negative (the container gives none, or less
//     than the audio streams claim) is 0, "unknown";
//   - a FourCC is taken as text only when all four bytes are printable ASCII,
//     otherwise the decoder's name is used, so no control bytes reach the
//     database, the XML and the JSON answers.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ffmpeg_library.h"
#include "runtime/mutex.h"

struct AVFormatContext;
struct AVStream;

// One audio stream of a video file, as GetAudioStreams lists them.
struct AudioStreamInfo {
    int index = 0;            // the stream's index in the file
    uint16_t format_tag = 0;  // WAVE-style audio format tag
    std::string profile;      // profile name, else the codec's long name
    double bitrate = 0;       // bit/s
    int channels = 0;
    std::string channel_layout;  // FFmpeg's description, e.g. "stereo", "5.1(side)"
    int bits_per_sample = 0;     // bits per coded sample
    int sample_rate = 0;         // Hz
    std::string sample_format;   // e.g. "s16", "fltp"; "" when FFmpeg has no name
    std::string language;        // the stream's "language" tag, "und" without one
};

// Serialises opening and scanning video files across the whole process
// (crawler, video rescanner, web requests).
extern pt::mutex video_probe_lock;

class CVideoInfo {
public:
    CVideoInfo();
    virtual ~CVideoInfo();
    CVideoInfo(const CVideoInfo&) = delete;
    CVideoInfo& operator=(const CVideoInfo&) = delete;

    // Opens and scans the file. True, or std::runtime_error with the text
    // "VideoInfo for <path>: <reason>", the reason being
    // "Error on avformat_open_input: <FFmpeg text>",
    // "Error on avformat_find_stream_info: <FFmpeg text>",
    // "No video stream found", "FFmpeg cannot be loaded: <loader text>" or
    // "unknown error". After a failure the object
    // is closed and every getter answers 0 or "".
    bool Open(const std::string& path);
    // Releases the file; the getters answer 0 or "" afterwards.
    void Close();

    // The first video stream's picture size in pixels; 0 without one.
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    // The low 32 bits of the video stream's duration in its own time base.
    virtual int GetStreamDuration() const;
    // The container's duration in whole seconds (fraction dropped); 0 when unknown.
    virtual double GetDuration() const;
    // The video stream's real base frame rate; 0 when unknown.
    virtual double GetFrameRate() const;

    // Container bit rate minus the audio streams' total, bit/s; 0 when
    // unknown (never negative).
    double GetVideoBitrate() const;
    // Bits per pixel of the video stream's pixel format (0 for formats
    // outside the classic 8-bit table, 10-bit formats among them).
    int GetBitsPerPixel() const;
    // 0 without video stream, 1 standard, 2 high dynamic range (PQ transfer,
    // BT.2020 non-constant-luminance matrix and BT.2020 primaries).
    int GetDynamicRange() const;
    // The FourCC ("avc1") or else the decoder's name ("h264"); "" without video stream.
    std::string GetVideoCodec() const;
    // The codec's long name, else the profile name; "" without video stream.
    std::string GetVideoProfile() const;

    // The first audio stream's values; 0 when there is no audio stream.
    double GetAudioBitrate() const;
    uint16_t GetAudioFormatTag() const;
    int GetAudioChannels() const;
    int GetAudioSampleRate() const;
    int GetAudioBitsPerSample() const;
    // Every audio stream in stream order.
    std::vector<AudioStreamInfo> GetAudioStreams() const;

    // Wall-clock limit of one open + stream scan, in milliseconds (default
    // 20000). Process-wide; tests lower it.
    static void SetProbeTimeLimit(int64_t ms);
    static int64_t GetProbeTimeLimit();

private:
    // Fills the object; false with the failure's own text.
    bool probe(std::string& failure);
    AudioStreamInfo audio_info(const AVStream* stream) const;

    std::string path_;
    // Held from Open to Close: FFmpeg stays loaded while format_ lives.
    platform::ffmpeg_library::lease ffmpeg_;
    AVFormatContext* format_ = nullptr;
    AVStream* video_ = nullptr;
    std::vector<AVStream*> audio_;
    int64_t audio_bitrate_total_ = 0;
};
