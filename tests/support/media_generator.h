#pragma once
// Media files made at test time with the ffmpeg command-line tool (lavfi
// test sources), so that no sample file is kept in the repository.
//
//     kr_test::video_spec spec;                 // 1 s of 64x48 H.264 + AAC
//     spec.container_args = {"-movflags", "+faststart"};
//     std::string path = kr_test::make_video(tmp.file("a.mp4"), spec);
//
// Every maker returns the path it wrote, or "" after reporting a non-fatal
// test failure with ffmpeg's own error text.
#include <string>
#include <vector>

namespace kr_test {

// Runs "ffmpeg -nostdin -hide_banner -v error -y <args>" with an argument
// vector (no shell). True when it exits with 0; its stderr goes to *output.
bool run_ffmpeg(const std::vector<std::string>& args, std::string* output = nullptr);

// A short video made from the testsrc (picture) and sine (sound) sources.
struct video_spec {
    int width = 64;
    int height = 48;
    std::string rate = "25";  // frame rate, also as "30000/1001"
    double seconds = 1.0;
    std::string video_codec = "libx264";   // "" for a file without video
    std::string pixel_format = "yuv420p";  // "" for the encoder's choice
    std::string audio_codec = "aac";       // "" for a file without audio
    int sample_rate = 48000;
    int channels = 2;
    bool audio_first = false;                 // audio stream before the video stream
    std::vector<std::string> video_args;      // more options for the video stream
    std::vector<std::string> audio_args;      // more options for the audio stream
    std::vector<std::string> container_args;  // more output options (before the path)
};
std::string make_video(const std::string& path, const video_spec& spec);

// A sine tone of the given length in the codec given ("pcm_s16le",
// "libmp3lame", "aac", "flac" ...; "" for ffmpeg's default for the
// extension); the container follows the extension. extra_args go before
// the path (codec and muxer options).
std::string make_tone(const std::string& path, double seconds, const std::string& codec,
                      const std::vector<std::string>& extra_args = {});

// A 0.3-second tone with the picture file embedded as its cover: MP3 with
// ID3v2.3 tags (an APIC frame) for ".mp3", else AAC with an MP4 "covr"
// atom; without a cover when cover is "".
std::string make_audio_with_cover(const std::string& path, const std::string& cover);

// A single testsrc picture; the format follows the extension (.jpg, .png,
// .bmp, .tif ...). JPEGs made this way start with a standard 16-byte JFIF
// APP0 segment.
std::string make_picture(const std::string& path, int width, int height);

// Whole-file helpers for building fixtures from bytes.
std::vector<unsigned char> read_bytes(const std::string& path);
bool write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace kr_test
