// Writes the library that bench/compare/side_by_side.sh serves with both
// servers, into an empty or missing folder:
//   music/Artist NN/Album NN-M/T Track.mp3   5000 tagged MP3 (100 artists
//                                           x 5 albums x 10 tracks)
//   music/Hundred/Album of 100/NNN.mp3      100 hard links of one tagged MP3
//   photos/Camera/IMG_NNNN.jpg              1000 JPEG in one folder, all
//                                           taken (EXIF) on 2015-06-15
//   videos/Clips/Clip NN.mp4                50 short MP4 (H.264 + AAC)
//   videos/Big/big.mp4                      one MP4 of about 1 GiB
// One sample of each kind is made with ffmpeg; the others are copies (the
// MP3s retagged with TagLib; the big file is the clip remuxed in a loop).
// A file "complete.v2" is written last, so a run that was stopped (or a
// library of an earlier layout) is redone.
//
//   build/bin/bench_compare <folder> [big size in MiB, default 1024]
//   build/bin/bench_compare --huge <library> <folder>
// The second form makes a copy of the library of hard links (no file is
// copied) with one album more: music/Huge Artist/Huge Album/NNNNN.mp3,
// 60 000 hard links of one tagged MP3.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The date a picture was taken, as EXIF writes it.
const char* const taken = "2015:06:15 12:00:00";

// The JPEG with an EXIF segment (APP1) right after its start marker that
// holds DateTime and DateTimeOriginal (big-endian TIFF: IFD0 with DateTime
// and the pointer to the EXIF IFD, which holds DateTimeOriginal; both
// point at one 20-byte text).
std::string with_exif_date(const std::string& jpeg) {
    std::string tiff;
    auto u16 = [&](unsigned v) {
        tiff += static_cast<char>(v >> 8);
        tiff += static_cast<char>(v & 0xff);
    };
    auto u32 = [&](unsigned v) {
        u16(v >> 16);
        u16(v & 0xffff);
    };
    auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    const unsigned ifd0 = 8, exif_ifd = ifd0 + 2 + 2 * 12 + 4, text = exif_ifd + 2 + 12 + 4;
    tiff += "MM";
    u16(42);
    u32(ifd0);
    u16(2);
    entry(0x0132, 2, 20, text);     // DateTime
    entry(0x8769, 4, 1, exif_ifd);  // ExifIFDPointer
    u32(0);
    u16(1);
    entry(0x9003, 2, 20, text);  // DateTimeOriginal
    u32(0);
    tiff.append(taken, 20);  // with its terminating zero
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    std::string segment = "\xff\xe1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xff);
    return jpeg.substr(0, 2) + segment + body + jpeg.substr(2);
}

// count hard links of `source` named NNN.mp3 (width digits) in `folder`.
bool link_tracks(const std::string& source, const std::string& folder, int count, int width) {
    create_folder(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%0*d.mp3", width, i);
        const std::string path = folder + name;
        if (::link(source.c_str(), path.c_str()) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "cannot link %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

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
    const std::string tone_bytes = read_all(tone), picture_bytes = with_exif_date(read_all(picture)),
                      clip_bytes = read_all(clip);
    for (int i = 0; i < 5000; ++i) {
        const int artist = i / 50, album = (i / 10) % 5, track = i % 10 + 1;
        const std::string a = "Artist " + two_digits(artist);
        const std::string b = "Album " + two_digits(artist) + "-" + std::to_string(album);
        const std::string path = dir + "music/" + a + "/" + b + "/" + two_digits(track) + " Track.mp3";
        if (!write_tagged_track(path, tone_bytes, "Track " + std::to_string(i), a, b, static_cast<unsigned>(track),
                                static_cast<unsigned>(1990 + artist % 30)))
            return false;
    }
    const std::string hundred = work + "hundred.mp3";
    if (!write_tagged_track(hundred, tone_bytes, "Track of 100", "Hundred", "Album of 100", 1, 2001) ||
        !link_tracks(hundred, dir + "music/Hundred/Album of 100/", 100, 3))
        return false;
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
    return write_all(dir + "complete.v2", "");
}

bool make_huge(const std::string& library, const std::string& dir) {
    std::vector<std::string> argv = {"cp", "-al", library + ".", dir};
    int status = -1;
    create_folder(dir);
    if (!run_program(argv, true, true, &status) || status != 0) {
        std::fprintf(stderr, "cannot link the library into %s\n", dir.c_str());
        return false;
    }
    ::unlink((dir + "complete.v2").c_str());
    const std::string work = dir + "../huge.samples/";
    create_folder(work);
    const std::string track = work + "huge.mp3";
    if (!write_tagged_track(track, read_all(library + "music/Hundred/Album of 100/000.mp3"), "Huge Track",
                            "Huge Artist", "Huge Album", 1, 2002) ||
        !link_tracks(track, dir + "music/Huge Artist/Huge Album/", 60000, 5))
        return false;
    return write_all(dir + "complete.v2", "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [big size in MiB] | --huge <library> <folder>\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    if (std::string(argv[1]) == "--huge") {
        if (argc < 4) return 2;
        const std::string dir = with_trailing_separator(argv[3]);
        if (file_exists(dir + "complete.v2")) return 0;
        if (!make_huge(with_trailing_separator(argv[2]), dir)) return 1;
    } else {
        const std::string dir = with_trailing_separator(argv[1]);
        const int big_mib = argc > 2 ? std::atoi(argv[2]) : 1024;
        if (file_exists(dir + "complete.v2")) return 0;
        if (!make(dir, big_mib)) return 1;
    }
    std::printf("library made in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
