#pragma once
// Small audio files and pictures made at test time with the ffmpeg
// command-line tool (lavfi sources), so that no sample file is kept in the
// repository.
//
//     std::string mp3 = kr_test::make_audio_file(tmp.file("a.mp3"));
//     std::string bare = kr_test::make_audio_file(tmp.file("b.mp3"), 0.5, {"-id3v2_version", "0"});
//
// Each maker returns the path it wrote, or "" after reporting a non-fatal
// test failure with ffmpeg's own error text.
#include <string>
#include <vector>

namespace kr_test {

// A sine tone of the given length; the container and codec follow the
// extension with ffmpeg's defaults (.mp3 MP3, .m4a AAC, .flac, .wav PCM,
// .ogg Vorbis ...). output_args go before the path (muxer options and the like).
std::string make_audio_file(const std::string& path, double seconds = 0.5,
                            const std::vector<std::string>& output_args = {});

// One frame of the testsrc pattern; the format follows the extension
// (.png, .jpg ...).
std::string make_picture_file(const std::string& path, int width, int height);

}  // namespace kr_test
