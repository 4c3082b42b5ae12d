// Camera raw recognition: the extension list, the rule for TIFF files (with a
// table of identifications standing in for the decoder), the answer cache,
// and LibRaw's own identification of small raw-like TIFF files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "imaging/CkrLoaderRAW.h"
#include "imaging/camera_raw_recognizer.h"
#include "tests/imaging/picture_files.h"
#include "tests/support/temp_folder.h"

namespace {

// A TIFF file as a camera or a scanner writes it: a first picture (the
// preview, 8-bit RGB unless said otherwise), optionally followed by a 16-bit
// colour-filter-array picture of raw sensor data, both tagged with the make
// and model; then padded with zero bytes up to pad_to bytes.
struct raw_tiff_spec {
    int width = 8;
    int height = 8;
    int samples = 3;
    int bits = 8;
    int raw_width = 0;  // 0: no raw picture
    int raw_height = 0;
    std::string make = "Canon";
    std::string model = "Canon EOS-1D";
    std::int64_t pad_to = 0;
};

void write_raw_tiff(const std::string& path, const raw_tiff_spec& s) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    auto common = [&](int width, int height) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(COMPRESSION_NONE));
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(height));
        if (!s.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, s.make.c_str());
        if (!s.model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, s.model.c_str());
    };
    common(s.width, s.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(s.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(s.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(s.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK));
    std::vector<std::uint8_t> row(std::size_t(s.width) * s.samples * (s.bits / 8), 90);
    for (int y = 0; y < s.height; ++y) TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0);
    if (s.raw_width > 0) {
        TIFFWriteDirectory(tif);
        common(s.raw_width, s.raw_height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(32803));  // colour filter array
        std::vector<std::uint16_t> sensor(std::size_t(s.raw_width));
        for (int x = 0; x < s.raw_width; ++x) sensor[std::size_t(x)] = std::uint16_t(500 + 37 * x);
        for (int y = 0; y < s.raw_height; ++y) TIFFWriteScanline(tif, sensor.data(), std::uint32_t(y), 0);
    }
    TIFFClose(tif);
    if (s.pad_to > 0) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        ASSERT_LE(std::int64_t(st.st_size), s.pad_to) << "the pictures alone are larger";
        ASSERT_EQ(::truncate(path.c_str(), off_t(s.pad_to)), 0);
    }
}

// Identifications from a table, by path; counts how often it is asked.
class table_identifier : public raw_identifier {
public:
    bool Identify(const std::string& path, identity& who) const override {
        ++calls;
        auto found = table.find(path);
        if (found == table.end()) {
            who = identity();
            return false;
        }
        who = found->second;
        return true;
    }

    std::map<std::string, identity> table;
    mutable std::atomic<int> calls{0};
};

raw_identifier::identity raw_from(const std::string& make, const std::string& model, bool is_raw = true) {
    raw_identifier::identity who;
    who.is_raw = is_raw;
    who.make = make;
    who.model = model;
    return who;
}

TEST(CameraRawExtensions, RawByNameWithoutOpeningTheFile) {
    table_identifier identifier;
    camera_raw_recognizer recognizer(identifier);
    const char* raw[] = {"/no/such/IMG_0001.CR2",
                         "/no/such/img.Nef",
                         "x.crw",
                         "x.DIR",
                         "x.dcr",
                         "x.dcf",
                         "x.mrw",
                         "x.orf",
                         "x.RAF",
                         "x.srf",
                         "x.x3f",
                         "relative/name.NEF"};
    for (const char* path : raw) {
        EXPECT_TRUE(recognizer.IsRaw(path)) << path;
        EXPECT_TRUE(IsCameraRawFile(path)) << path;
    }
    const char* not_raw[] = {"/no/such/photo.jpg",
                             "/no/such/scan.dng",
                             "/no/such/noextension",
                             "x.cr",
                             "x.cr2x",
                             "x.cr2.jpg",
                             "folder.cr2/picture",
                             "x.png",
                             ""};
    for (const char* path : not_raw) {
        EXPECT_FALSE(recognizer.IsRaw(path)) << path;
        EXPECT_FALSE(IsCameraRawFile(path)) << path;
    }
    EXPECT_EQ(identifier.calls, 0);
}

class CameraRawTiff : public kr_test::temp_folder_test {};

// The rule for TIFF files, with the identification given: make and model,
// the preview's pixel format and size, and the file's size.
TEST_F(CameraRawTiff, CanonEos1dRuleOnSyntheticFiles) {
    struct rule_case {
        const char* name;
        raw_identifier::identity who;
        bool identified;  // false: the identifier knows nothing of the file
        raw_tiff_spec file;
        bool raw;
    };
    // A 10 x 10 preview: 900 bytes is the limit the file must pass.
    raw_tiff_spec larger;
    larger.width = larger.height = 10;
    larger.pad_to = 901;
    raw_tiff_spec exact = larger;
    exact.pad_to = 900;
    raw_tiff_spec gray = larger;
    gray.samples = 1;
    raw_tiff_spec wide = larger;
    wide.bits = 16;
    wide.pad_to = 1200;
    const rule_case cases[] = {
        {"Canon EOS-1D", raw_from("Canon", "EOS-1D"), true, larger, true},
        {"Canon EOS-1DS", raw_from("Canon", "EOS-1DS"), true, larger, true},
        {"letter case of make and model", raw_from("CANON INC.", "eos-1ds"), true, larger, true},
        {"the make only contains Canon", raw_from("Made by Canon", "EOS-1Ds"), true, larger, true},
        {"another Canon model", raw_from("Canon", "EOS D30"), true, larger, false},
        {"the model must be equal, not contain", raw_from("Canon", "EOS-1D Mark II"), true, larger, false},
        {"another make", raw_from("Nikon", "EOS-1D"), true, larger, false},
        {"not raw sensor data", raw_from("Canon", "EOS-1D", false), true, larger, false},
        {"not identified", raw_from("Canon", "EOS-1D"), false, larger, false},
        {"file size exactly 9 bytes a pixel", raw_from("Canon", "EOS-1D"), true, exact, false},
        {"gray preview", raw_from("Canon", "EOS-1D"), true, gray, false},
        {"16-bit preview", raw_from("Canon", "EOS-1D"), true, wide, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_identifier identifier;
        camera_raw_recognizer recognizer(identifier);
        const std::string path = tmp.file("picture.tif");
        write_raw_tiff(path, c.file);
        if (c.identified) identifier.table[path] = c.who;
        EXPECT_EQ(recognizer.IsRaw(path), c.raw);
        EXPECT_EQ(identifier.calls, 1);
    }
}

TEST_F(CameraRawTiff, PreviewThatIsNotATiffPictureIsNotRaw) {
    // Identified as an EOS-1D raw file, but the TIFF loader cannot read it.
    table_identifier identifier;
    camera_raw_recognizer recognizer(identifier);
    const std::string jpeg = tmp.file("really_a_jpeg.tiff");
    kr_test::write_jpeg(jpeg, 16, 16, 3, kr_test::bytes(16 * 16 * 3, 80));
    kr_test::write_file(jpeg, kr_test::read_file(jpeg) + std::string(100000, '\0'));
    identifier.table[jpeg] = raw_from("Canon", "EOS-1D");
    EXPECT_FALSE(recognizer.IsRaw(jpeg));
}

TEST_F(CameraRawTiff, AnswersAreKeptUntilTheFileChanges) {
    table_identifier identifier;
    camera_raw_recognizer recognizer(identifier);
    raw_tiff_spec spec;
    spec.pad_to = 9 * 8 * 8 + 1;
    const std::string path = tmp.file("IMG_0001.TIF");
    write_raw_tiff(path, spec);
    identifier.table[path] = raw_from("Canon", "EOS-1D");

    EXPECT_TRUE(recognizer.IsRaw(path));
    EXPECT_TRUE(recognizer.IsRaw(path));
    EXPECT_EQ(identifier.calls, 1) << "asked twice, identified once";

    // Another file of the same name in another letter case is another file.
    const std::string other = tmp.file("img_0001.tif");
    write_raw_tiff(other, spec);
    identifier.table[other] = raw_from("Canon", "PowerShot G1");
    EXPECT_FALSE(recognizer.IsRaw(other));
    EXPECT_TRUE(recognizer.IsRaw(path));
    EXPECT_EQ(identifier.calls, 2);

    // Replaced by a file of another size: identified again.
    spec.pad_to = 9 * 8 * 8;
    write_raw_tiff(path, spec);
    EXPECT_FALSE(recognizer.IsRaw(path));
    EXPECT_EQ(identifier.calls, 3);

    // Same size, new modification time: identified again.
    identifier.table[path] = raw_from("Canon", "EOS-1DS");
    spec.pad_to = 9 * 8 * 8 + 7;
    write_raw_tiff(path, spec);
    EXPECT_TRUE(recognizer.IsRaw(path));
    EXPECT_EQ(identifier.calls, 4);
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    identifier.table[path] = raw_from("Nikon", "D1");
    EXPECT_FALSE(recognizer.IsRaw(path));
    EXPECT_EQ(identifier.calls, 5);
    EXPECT_FALSE(recognizer.IsRaw(path));
    EXPECT_EQ(identifier.calls, 5);

    // A file that is missing, then appears.
    const std::string later = tmp.file("later.tiff");
    EXPECT_FALSE(recognizer.IsRaw(later));
    EXPECT_FALSE(recognizer.IsRaw(later));
    EXPECT_EQ(identifier.calls, 6);
    spec.pad_to = 9 * 8 * 8 + 1;
    write_raw_tiff(later, spec);
    identifier.table[later] = raw_from("Canon", "EOS-1D");
    EXPECT_TRUE(recognizer.IsRaw(later));
    EXPECT_EQ(identifier.calls, 7);
}

TEST_F(CameraRawTiff, ManyThreadsShareOneCache) {
    table_identifier identifier;
    camera_raw_recognizer recognizer(identifier);
    raw_tiff_spec spec;
    spec.pad_to = 1000;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back(tmp.file("p" + std::to_string(i) + ".tif"));
        write_raw_tiff(paths.back(), spec);
        identifier.table[paths.back()] = raw_from("Canon", i % 2 ? "EOS-1D" : "EOS 5D");
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                for (std::size_t i = 0; i < paths.size(); ++i) {
                    if (recognizer.IsRaw(paths[i]) != (i % 2 == 1)) ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // Threads that miss the cache at the same moment may each identify once.
    EXPECT_GE(identifier.calls, 4);
    EXPECT_LE(identifier.calls, 4 * 8);
}

// LibRaw itself on small raw-like TIFF files.
TEST_F(CameraRawTiff, LibRawIdentifiesRawLikeTiffFiles) {
    struct libraw_case {
        const char* name;
        raw_tiff_spec file;
        bool identified;
        bool sensor_data;
        const char* make;
        const char* model;
        bool camera_raw;
    };
    raw_tiff_spec eos;
    eos.raw_width = eos.raw_height = 32;
    raw_tiff_spec eos_ds = eos;
    eos_ds.model = "Canon EOS-1Ds";
    raw_tiff_spec nikon = eos;
    nikon.make = "NIKON CORPORATION";
    nikon.model = "NIKON D1";
    // The preview is so large that the file holds fewer than 9 bytes for
    // each of its pixels.
    raw_tiff_spec big_preview = eos;
    big_preview.width = big_preview.height = 64;
    big_preview.raw_width = big_preview.raw_height = 66;
    raw_tiff_spec scanner;
    scanner.width = scanner.height = 40;
    scanner.make = "EPSON";
    scanner.model = "Perfection V600";
    const libraw_case cases[] = {
        {"Canon EOS-1D", eos, true, true, "Canon", "EOS-1D", true},
        {"Canon EOS-1Ds", eos_ds, true, true, "Canon", "EOS-1Ds", true},
        {"Nikon", nikon, true, true, "Nikon", "D1", false},
        {"large preview", big_preview, true, true, "Canon", "EOS-1D", false},
        {"scanner", scanner, false, false, "", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // IsCameraRawFile keeps its answers for the process: one path each.
        const std::string path = tmp.file("libraw" + std::to_string(n++) + ".tif");
        write_raw_tiff(path, c.file);
        raw_identifier::identity who;
        EXPECT_EQ(CkrLoaderRAW().Identify(path, who), c.identified);
        EXPECT_EQ(who.is_raw, c.sensor_data);
        EXPECT_EQ(who.make, c.make);
        EXPECT_EQ(who.model, c.model);
        EXPECT_EQ(CkrLoaderRAW().IsFormat(path), c.sensor_data);
        EXPECT_EQ(IsCameraRawFile(path), c.camera_raw);
        if (c.camera_raw) {
            // Renamed, the same bytes are raw by the rule only under a TIFF name.
            const std::string renamed = tmp.file("libraw" + std::to_string(n++) + ".jpg");
            ASSERT_EQ(::rename(path.c_str(), renamed.c_str()), 0);
            EXPECT_FALSE(IsCameraRawFile(renamed));
        }
    }
}

TEST_F(CameraRawTiff, FilesLibRawCannotReadAreNotRaw) {
    kr_test::write_jpeg(tmp.file("photo.tif"), 16, 16, 3, kr_test::bytes(16 * 16 * 3, 80));
    kr_test::write_file(tmp.file("text.tif"), "not a picture at all, just some words");
    kr_test::write_file(tmp.file("empty.tif"), "");
    kr_test::write_file(tmp.file("header_only.tif"), std::string("II*\0\x08\0\0\0", 8));
    ::mkdir(tmp.file("folder.tif").c_str(), 0700);
    ::mkfifo(tmp.file("fifo.tif").c_str(), 0600);  // must not block
    raw_tiff_spec eos;
    eos.raw_width = eos.raw_height = 32;
    write_raw_tiff(tmp.file("whole.tif"), eos);
    const std::string whole = kr_test::read_file(tmp.file("whole.tif"));
    kr_test::write_file(tmp.file("cut.tif"), whole.substr(0, whole.size() / 2));
    for (const char* name : {"photo.tif", "text.tif", "empty.tif", "header_only.tif", "folder.tif", "fifo.tif",
                             "missing.tif", "cut.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = tmp.file(name);
        EXPECT_FALSE(CkrLoaderRAW().IsFormat(path));
        EXPECT_FALSE(IsCameraRawFile(path));
    }
}

TEST_F(CameraRawTiff, NeverDecodesPictures) {
    // A file that the loader recognises as raw, with a preview any TIFF
    // reader could decode: neither its header nor a picture is given.
    raw_tiff_spec eos;
    eos.raw_width = eos.raw_height = 32;
    const std::string path = tmp.file("IMG_0002.tif");
    write_raw_tiff(path, eos);
    CkrLoaderRAW loader;
    ASSERT_TRUE(loader.IsFormat(path));
    EXPECT_EQ(loader.GetFileFormat(), IFF_RAW);
    const CkrImageHeader h = loader.ReadHeader(path);
    EXPECT_EQ(h.width, 0);
    EXPECT_EQ(h.height, 0);
    EXPECT_EQ(h.file_format, 0);
    EXPECT_EQ(loader.Load(path, false, 0), nullptr);
    EXPECT_EQ(loader.Load(path, true, 64), nullptr);
}

}  // namespace
