// Parse throughput of the media parser, in files per second, over a
// generated folder of tagged MP3s, camera-sized JPEGs with EXIF and short
// H.264 MP4s (warm page cache: the files were just written). For the
// pictures, the full EXIF read (CExifFile::Read, which also walks the
// directory chain, copies the thumbnail and reads the picture header again)
// is timed beside the parser's own path as a reference.
//
// Usage: bench_metadata [files per kind] [rounds]
// Needs ffmpeg on the PATH and profiles.xml beside the program (build/bin).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include "bench/support/generated_files.h"
#include "imaging/CkrImageLoader.h"
#include "media_types/file_type.h"
#include "metadata/CExifFile.h"
#include "metadata/media_parser.h"
#include "platform/system_services.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

using kr_bench::ffmpeg;

void fail(const std::string& what) {
    std::fprintf(stderr, "bench_metadata: %s\n", what.c_str());
    std::exit(1);
}

std::vector<unsigned char> read_all(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (!read_binary_file(path, bytes)) fail("cannot read " + path);
    return bytes;
}

// Appends v as two bytes, low byte first, to match the "II" byte order of the TIFF header:
// put16(b, 274) pushes 0x12 then 0x01.
void put16(std::vector<unsigned char>& b, unsigned v) {
    b.push_back((unsigned char)(v & 0xFF));
    b.push_back((unsigned char)(v >> 8));
}
// Little-endian 32-bit value as two put16 calls, low half first: put32(b, 8) gives 08 00 00 00.
void put32(std::vector<unsigned char>& b, unsigned v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A JPEG with an APP1 "Exif" block after its JFIF block, as cameras write
// them: IFD0 (make, model, orientation, EXIF pointer), the EXIF directory
// (DateTimeOriginal) and IFD1 with a thumbnail of the given bytes.
std::vector<unsigned char> with_exif(const std::vector<unsigned char>& jpeg, const std::vector<unsigned char>& thumb) {
    // TIFF header: byte order, the 42 marker, then the offset of IFD0, which starts right after
    // these 8 bytes. All offsets below count from this header's first byte.
    std::vector<unsigned char> t = {'I', 'I', 42, 0};
    put32(t, 8);
    // IFD0 at 8: 4 entries.
    const unsigned ifd0 = 8, exif = ifd0 + 2 + 4 * 12 + 4, ifd1 = exif + 2 + 12 + 4, values = ifd1 + 2 + 3 * 12 + 4;
    const std::string make = "Camera Maker", date = "2014:07:21 10:31:05";
    // Strings are stored with their NUL, so make_at = 122, date_at = 122 + 13 = 135 and thumb_at =
    // 135 + 20 = 155.
    const unsigned make_at = values, date_at = make_at + unsigned(make.size()) + 1,
                   thumb_at = date_at + unsigned(date.size()) + 1;
    put16(t, 4);
    put16(t, 271), put16(t, 2), put32(t, unsigned(make.size()) + 1), put32(t, make_at);
    // "X10" with its NUL fits in the 4-byte value field, so the model is stored inline instead of
    // behind an offset.
    put16(t, 272), put16(t, 2), put32(t, 4), t.insert(t.end(), {'X', '1', '0', 0});
    // A single SHORT also sits inline; put32 puts it in the field's first two bytes, where
    // little-endian readers look.
    put16(t, 274), put16(t, 3), put32(t, 1), put32(t, 6);
    // Pointer to the EXIF directory at 62, which follows IFD0's next pointer directly.
    put16(t, 34665), put16(t, 4), put32(t, 1), put32(t, exif);
    // IFD0's next pointer chains to IFD1 at 80, as the full EXIF read walks the chain.
    put32(t, ifd1);
    put16(t, 1);
    put16(t, 36867), put16(t, 2), put32(t, unsigned(date.size()) + 1), put32(t, date_at);
    // No next directory after the EXIF directory.
    put32(t, 0);
    put16(t, 3);
    put16(t, 259), put16(t, 3), put32(t, 1), put32(t, 6);
    // The thumbnail offset and its byte length in the next entry point at the bytes appended last.
    put16(t, 513), put16(t, 4), put32(t, 1), put32(t, thumb_at);
    put16(t, 514), put16(t, 4), put32(t, 1), put32(t, unsigned(thumb.size()));
    // Zero ends the chain after IFD1.
    put32(t, 0);
    // The value area must be written in the same order the offsets above were computed (make,
    // date, thumbnail), or every pointer is off.
    t.insert(t.end(), make.begin(), make.end()), t.push_back(0);
    t.insert(t.end(), date.begin(), date.end()), t.push_back(0);
    t.insert(t.end(), thumb.begin(), thumb.end());

    std::vector<unsigned char> app1 = {0xFF, 0xE1};
    // The big-endian segment length counts its own 2 bytes and the 6-byte "Exif\0\0" identifier
    // besides the TIFF data, hence + 8.
    const unsigned length = unsigned(t.size()) + 8;
    // A JPEG segment length is 16 bits, so the TIFF data, thumbnail included, has to stay under 65
    // 528 bytes.
    if (length > 0xFFFF) fail("EXIF block too large");
    app1.push_back((unsigned char)(length >> 8));
    app1.push_back((unsigned char)(length & 0xFF));
    app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
    app1.insert(app1.end(), t.begin(), t.end());

    // After SOI and the JFIF APP0 segment ffmpeg writes.
    std::size_t at = 2;
    // The APP0 length includes its own two bytes, so the insert point is SOI (2) + marker (2) +
    // length: a 16-byte JFIF segment gives 20. Without APP0 the block goes right after SOI.
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((jpeg[4] << 8) | jpeg[5]);
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + long(at));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

// best_seconds starts huge so the first round always replaces it; stored holds the count of true
// results from the last round.
struct timing {
    double best_seconds = 1e30;
    int stored = 0;
};

// Times every round over all files and keeps the fastest, which damps noise; main keeps rounds at
// 1 or more, so a real time is always stored.
timing time_rounds(const std::vector<std::string>& files, int rounds,
                   const std::function<bool(const std::string&)>& one) {
    timing t;
    for (int r = 0; r < rounds; ++r) {
        int stored = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& f : files) stored += one(f) ? 1 : 0;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        t.best_seconds = std::min(t.best_seconds, s);
        t.stored = stored;
    }
    return t;
}

// Throughput and per-file time both come from the best round; main's count of at least 1 keeps
// every list non-empty.
void report(const char* what, const std::vector<std::string>& files, const timing& t) {
    std::printf("%-44s %5zu files  %6d stored  %10.1f files/s  (%.3f ms/file)\n", what, files.size(), t.stored,
                double(files.size()) / t.best_seconds, 1000.0 * t.best_seconds / double(files.size()));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which the clamp turns into 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!load_profiles(module_folder() + "/profiles.xml")) fail("no profiles.xml beside the program");

    // mkdtemp rewrites the XXXXXX in place, so pattern names the real folder later removed.
    char pattern[] = "/tmp/kr_parse_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("cannot make a temporary folder");
    const std::string dir = std::string(pattern) + "/";

    // Sources: a 4-minute-like MP3 is not needed for tags; 10 s at 128 kbit/s.
    const std::string mp3_source = dir + "source.mp3", jpeg_source = dir + "source.jpg", thumb = dir + "thumb.jpg",
                      mp4_source = dir + "source.mp4";
    // The MP3 is made without an ID3v2 tag so TagLib adds a fresh one to each copy; "-update 1"
    // writes a single image file.
    if (!ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=10", "-c:a", "libmp3lame", "-b:a", "128k",
                 "-id3v2_version", "0", mp3_source}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=4000x3000", "-frames:v", "1", "-update", "1", "-q:v", "3",
                 jpeg_source}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120", "-frames:v", "1", "-update", "1", thumb}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=5", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", mp4_source}))
        fail("ffmpeg could not make the source files");

    const std::vector<unsigned char> mp3_bytes = read_all(mp3_source);
    // Every photo shares these bytes: the 4000x3000 picture with the small JPEG spliced in as its
    // EXIF thumbnail.
    const std::vector<unsigned char> jpeg_bytes = with_exif(read_all(jpeg_source), read_all(thumb));
    const std::vector<unsigned char> mp4_bytes = read_all(mp4_source);
    // Filler bytes for the 30 KB attached picture, labelled image/jpeg below.
    const std::vector<unsigned char> cover(30000, 0x55);

    std::vector<std::string> mp3s, jpegs, mp4s;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        const std::string mp3 = dir + "track" + n + ".mp3";
        if (!write_binary_file(mp3, mp3_bytes.data(), mp3_bytes.size())) fail("cannot write " + mp3);
        {
            // false skips reading audio properties, which tagging does not need.
            TagLib::MPEG::File file(mp3.c_str(), false);
            // true creates the ID3v2 tag, since the copy has none.
            TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
            tag->setTitle("Track " + n);
            tag->setArtist("Artist " + std::to_string(i % 17));
            tag->setAlbum("Album " + std::to_string(i % 23));
            tag->setGenre("Rock");
            tag->setYear(1990 + unsigned(i % 30));
            tag->setTrack(unsigned(i % 12 + 1));
            // The tag takes ownership of the frame once it is added, so it is not deleted here.
            auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
            apic->setMimeType("image/jpeg");
            apic->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(cover.data()), unsigned(cover.size())));
            tag->addFrame(apic);
            // Writes only the ID3v2.4 tag, stripping no other tag.
            if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                           TagLib::File::DoNotDuplicate))
                fail("cannot tag " + mp3);
        }
        mp3s.push_back(mp3);
        const std::string jpeg = dir + "photo" + n + ".jpg";
        if (!write_binary_file(jpeg, jpeg_bytes.data(), jpeg_bytes.size())) fail("cannot write " + jpeg);
        jpegs.push_back(jpeg);
        // MP4s only for the first quarter of the indices, at least one: count 200 gives 50, count
        // 3 gives 1.
        if (i < std::max(1, count / 4)) {
            const std::string mp4 = dir + "clip" + n + ".mp4";
            if (!write_binary_file(mp4, mp4_bytes.data(), mp4_bytes.size())) fail("cannot write " + mp4);
            mp4s.push_back(mp4);
        }
    }

    crawl_root root;
    // The root is the folder without its trailing slash.
    root.path = dir.substr(0, dir.size() - 1);
    // A fresh item per file, its path set before parsing; the parser's result is what gets counted
    // as stored.
    auto parse = [&](const std::string& path) {
        media_item item;
        item.set_path(path);
        return media_parser::parse(path, root, item);
    };
    std::printf("media parser, best of %d rounds, warm cache (%s)\n", rounds, dir.c_str());
    report("MP3, ID3v2 + 30 KB picture, 10 s", mp3s, time_rounds(mp3s, rounds, parse));
    report("JPEG 4000x3000 with EXIF and thumbnail", jpegs, time_rounds(jpegs, rounds, parse));
    report("  reference: header + CExifFile::Read", jpegs, time_rounds(jpegs, rounds, [](const std::string& path) {
               CkrImageLoader loader(0);
               const CkrImageHeader header = loader.ReadHeader(path);
               CExifFile exif;
               // A file counts as stored only if the header has a width, the EXIF read succeeds
               // and the EXIF directory holds tag 36867, the date entry with_exif wrote.
               return header.width > 0 && exif.Read(path) && exif.FindEntry(EXIF_EXIF, 36867) != nullptr;
           }));
    report("MP4 H.264 + AAC, 640x360, 5 s", mp4s, time_rounds(mp4s, rounds, parse));

    // The error_code overload keeps a failed removal from throwing; the exit status stays 0.
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return 0;
}
