// Writes the library that bench/compare/side_by_side.sh serves with both
// servers, into an empty or missing folder:
//   music/Artist NN/Album NN-M/T Track.mp3   5000 tagged MP3 (100 artists
//                                           x 5 albums x 10 tracks)
//   photos/Camera/IMG_NNNN.jpg              1000 JPEG in one folder
//   videos/Clips/Clip NN.mp4                50 short MP4 (H.264 + AAC)
//   videos/Big/big.mp4                      one MP4 of about 1 GiB
// One sample of each kind is made with ffmpeg; the others are copies (the
// MP3s retagged with TagLib; the big file is the clip remuxed in a loop).
// A file "complete" is written last, so a run that was stopped is redone.
//
//   build/bin/bench_compare <folder> [big size in MiB, default 1024]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/generated_files.h"
#include "bench/support/tagged_track.h"
#include "platform/system_services.h"
#include "utils/path_utils.h"

namespace {

using kr_bench::ffmpeg;
using kr_bench::read_all;
using kr_bench::write_all;
using kr_bench::write_tagged_track;

std::string two_digits(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

bool make(const std::string& dir, int big_mib) {
    const std::string work = dir + ".samples/";
    create_folder(work);
    const std::string tone = work + "tone.mp3", picture = work + "picture.jpg", clip = work + "clip.mp4",
                      chunk = work + "chunk.mp4";
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "libmp3lame", "-b:a", "128k",
                 "-id3v2_version", "0", tone}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1024x768:rate=1", "-frames:v", "1", picture}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t",
                 "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip}) ||
        // 10 s of high-rate MPEG-4 video (about 20 MiB) that the big file repeats.
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-f", "lavfi", "-i", "sine=frequency=440", "-t",
                 "10", "-c:v", "mpeg4", "-q:v", "1", "-c:a", "aac", "-shortest", chunk})) {
        std::fprintf(stderr, "ffmpeg could not make the sample files\n");
        return false;
    }
    const std::string tone_bytes = read_all(tone), picture_bytes = read_all(picture), clip_bytes = read_all(clip);
    for (int i = 0; i < 5000; ++i) {
        const int artist = i / 50, album = (i / 10) % 5, track = i % 10 + 1;
        const std::string a = "Artist " + two_digits(artist);
        const std::string b = "Album " + two_digits(artist) + "-" + std::to_string(album);
        const std::string path = dir + "music/" + a + "/" + b + "/" + two_digits(track) + " Track.mp3";
        if (!write_tagged_track(path, tone_bytes, "Track " + std::to_string(i), a, b, static_cast<unsigned>(track),
                                static_cast<unsigned>(1990 + artist % 30)))
            return false;
    }
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        if (!write_all(dir + "photos/Camera/" + name, picture_bytes)) return false;
    }
    for (int i = 0; i < 50; ++i) {
        if (!write_all(dir + "videos/Clips/Clip " + two_digits(i) + ".mp4", clip_bytes)) return false;
    }
    struct stat st {};
    if (::stat(chunk.c_str(), &st) != 0 || st.st_size <= 0) return false;
    const long long loops = (static_cast<long long>(big_mib) << 20) / st.st_size;
    create_folder(dir + "videos/Big");
    if (!ffmpeg({"-stream_loop", std::to_string(loops > 0 ? loops - 1 : 0), "-i", chunk, "-c", "copy",
                 dir + "videos/Big/big.mp4"})) {
        std::fprintf(stderr, "ffmpeg could not make the big file\n");
        return false;
    }
    return write_all(dir + "complete", "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [big size in MiB]\n", argv[0]);
        return 2;
    }
    const std::string dir = with_trailing_separator(argv[1]);
    const int big_mib = argc > 2 ? std::atoi(argv[2]) : 1024;
    if (file_exists(dir + "complete")) return 0;
    const auto start = std::chrono::steady_clock::now();
    if (!make(dir, big_mib)) return 1;
    std::printf("library made in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
