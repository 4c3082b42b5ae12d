// Turning picture files in place: JPEG turns that are lossless (decoded
// pixels identical to jpegtran's turn of the same file, four quarter turns
// giving the original back), pictures whose blocks do not allow it
// re-encoded only when the callback says so, PNG transparency kept, GIF and
// read-only files left alone, the callback's answers, the old file's mode
// and times on the new one, and the picture kept whole when its new version
// cannot be written.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/image_transform_job.h"
#include "imaging/image_types.h"
#include "platform/process.h"
#include "tests/imaging/picture_files.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::bytes;

struct call {
    int index;
    std::string path;
    int status;
    int quality;  // status 1: the quality offered
    bool operator==(const call& o) const {
        return index == o.index && path == o.path && status == o.status && quality == o.quality;
    }
};

// Records every call and answers from a table by status.
struct recorder {
    std::vector<call> calls;
    int answer[4] = {0, 0, 0, 0};
    int new_quality = 0;  // status 1: set the quality to this when not 0

    static int callback(int index, std::string path, int status, void* data, void* context) {
        auto* self = static_cast<recorder*>(context);
        int quality = 0;
        if (status == ITS_LOSSLESS_FAILED && data != nullptr) {
            quality = *static_cast<int*>(data);
            if (self->new_quality != 0) *static_cast<int*>(data) = self->new_quality;
        }
        self->calls.push_back({index, path, status, quality});
        return self->answer[status];
    }
    std::vector<int> statuses() const {
        std::vector<int> s;
        for (const call& c : calls) s.push_back(c.status);
        return s;
    }
};

image_transform_job job_for(const std::vector<std::string>& paths, int transform, recorder* r, int quality = 90) {
    image_transform_job job;
    job.paths = paths;
    job.transform = transform;
    job.quality = quality;
    if (r != nullptr) {
        job.callback = &recorder::callback;
        job.context = r;
    }
    return job;
}

// A JPEG of a busy pattern with a comment segment right after SOI.
std::string make_jpeg(const std::string& path, int width, int height, int subsampling) {
    bytes pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(x * 7 + y * 3);
            p[1] = static_cast<unsigned char>((x * y) ^ (x * 13));
            p[2] = static_cast<unsigned char>(y * 11 + (x % 5) * 40);
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, 90, 0), 0);
    std::string file(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(handle);
    const std::string comment = "kept comment";
    std::string segment = "\xFF\xFE";
    segment += static_cast<char>(0);
    segment += static_cast<char>(comment.size() + 2);
    segment += comment;
    file.insert(2, segment);
    kr_test::write_file(path, file);
    return path;
}

struct rgb {
    int width = 0;
    int height = 0;
    bytes pixels;
    bool operator==(const rgb& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
};

rgb decode(const std::string& path) {
    const std::string file = kr_test::read_file(path);
    rgb out;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(file.data());
    if (tjDecompressHeader3(handle, data, file.size(), &out.width, &out.height, &subsampling, &colourspace) == 0) {
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        EXPECT_EQ(tjDecompress2(handle, data, file.size(), out.pixels.data(), out.width, 0, out.height, TJPF_RGB, 0),
                  0);
    }
    tjDestroy(handle);
    return out;
}

// jpegtran's lossless turn of the same file.
std::string reference_turn(const std::string& source, int transform, const std::string& target) {
    std::vector<std::string> argv = {"jpegtran", "-copy", "all", "-perfect"};
    switch (transform) {
        case IT_ROTATE_CW:
            argv.insert(argv.end(), {"-rotate", "90"});
            break;
        case IT_ROTATE_CCW:
            argv.insert(argv.end(), {"-rotate", "270"});
            break;
        case IT_ROTATE_180:
            argv.insert(argv.end(), {"-rotate", "180"});
            break;
        case IT_MIRROR_LR:
            argv.insert(argv.end(), {"-flip", "horizontal"});
            break;
        case IT_MIRROR_TB:
            argv.insert(argv.end(), {"-flip", "vertical"});
            break;
    }
    argv.insert(argv.end(), {"-outfile", target, source});
    const platform::spawn_result r = platform::spawn_program(argv, true, false);
    EXPECT_TRUE(r.started) << "jpegtran (libjpeg-turbo-progs) is needed";
    EXPECT_EQ(r.exit_status, 0);
    return target;
}

class FileRotation : public kr_test::temp_folder_test {};

TEST_F(FileRotation, JpegTurnsAreLosslessAndMatchTheReferenceTurn) {
    const struct {
        int subsampling;
        int width, height;
    } kinds[] = {{TJSAMP_420, 64, 48}, {TJSAMP_444, 40, 24}, {TJSAMP_422, 48, 32}, {TJSAMP_GRAY, 24, 16}};
    for (const auto& kind : kinds) {
        const std::string original = make_jpeg(tmp.file("original.jpg"), kind.width, kind.height, kind.subsampling);
        for (int transform = IT_ROTATE_CW; transform <= IT_MIRROR_TB; ++transform) {
            SCOPED_TRACE("subsampling " + std::to_string(kind.subsampling) + ", transform " +
                         std::to_string(transform));
            const std::string path = tmp.file("turned.jpg");
            kr_test::write_file(path, kr_test::read_file(original));
            recorder r;
            ASSERT_TRUE(TransformImageFiles(job_for({path}, transform, &r)));
            EXPECT_EQ(r.statuses(), (std::vector<int>{ITS_BEGIN, ITS_DONE}));

            const rgb turned = decode(path);
            EXPECT_TRUE(turned == decode(reference_turn(original, transform, tmp.file("reference.jpg"))));
            const bool quarter = transform == IT_ROTATE_CW || transform == IT_ROTATE_CCW;
            EXPECT_EQ(turned.width, quarter ? kind.height : kind.width);
            EXPECT_EQ(turned.height, quarter ? kind.width : kind.height);
            EXPECT_NE(kr_test::read_file(path).find("kept comment"), std::string::npos);  // markers copied
        }
    }

    // Four quarter turns give back exactly the pixels of the original: no
    // turn decoded and encoded anything.
    const std::string path = make_jpeg(tmp.file("four.jpg"), 64, 48, TJSAMP_420);
    const rgb before = decode(path);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(TransformJpegLossless(path, lossless_transform_code(IT_ROTATE_CW)));
    EXPECT_TRUE(decode(path) == before);
    // Only the picture is left in the folder: no temporary file.
    for (const std::string& name : kr_test::temp_folder::entries(tmp.path()))
        EXPECT_EQ(name.find(".four"), std::string::npos);
}

TEST_F(FileRotation, LosslessCodesAndPartialBlocks) {
    EXPECT_EQ(lossless_transform_code(IT_NONE), TJXOP_NONE);
    EXPECT_EQ(lossless_transform_code(IT_ROTATE_CW), 5);
    EXPECT_EQ(lossless_transform_code(IT_ROTATE_CCW), 7);
    EXPECT_EQ(lossless_transform_code(IT_ROTATE_180), 6);
    EXPECT_EQ(lossless_transform_code(IT_MIRROR_LR), 1);
    EXPECT_EQ(lossless_transform_code(IT_MIRROR_TB), 2);
    EXPECT_EQ(lossless_transform_code(6), -1);

    // 1000 x 750 with 2 x 2 chroma: neither side is whole 16-pixel blocks,
    // not even for a mirror that moves only one of them.
    const std::string path = make_jpeg(tmp.file("odd.jpg"), 1000, 750, TJSAMP_420);
    const std::string before = kr_test::read_file(path);
    for (int transform : {IT_ROTATE_CW, IT_MIRROR_LR, IT_MIRROR_TB}) {
        EXPECT_FALSE(TransformJpegLossless(path, lossless_transform_code(transform)));
    }
    EXPECT_EQ(kr_test::read_file(path), before);

    // Without a callback: a failed file, left as it was.
    EXPECT_FALSE(TransformImageFiles(job_for({path}, IT_ROTATE_CW, nullptr)));
    EXPECT_EQ(kr_test::read_file(path), before);

    // Answer 3: counted as done, unchanged.
    recorder accept;
    accept.answer[ITS_LOSSLESS_FAILED] = ITA_ACCEPT;
    EXPECT_TRUE(TransformImageFiles(job_for({path}, IT_ROTATE_CW, &accept, 77)));
    EXPECT_EQ(accept.calls, (std::vector<call>{{1, path, 0, 0}, {1, path, 1, 77}, {1, path, 2, 0}}));
    EXPECT_EQ(kr_test::read_file(path), before);

    // Answer 2: re-encoded at the quality the callback chose.
    recorder reencode;
    reencode.answer[ITS_LOSSLESS_FAILED] = ITA_REENCODE;
    reencode.new_quality = 60;
    EXPECT_TRUE(TransformImageFiles(job_for({path}, IT_ROTATE_CW, &reencode, 90)));
    EXPECT_EQ(reencode.statuses(), (std::vector<int>{ITS_BEGIN, ITS_LOSSLESS_FAILED, ITS_DONE}));
    const rgb turned = decode(path);
    EXPECT_EQ(turned.width, 750);
    EXPECT_EQ(turned.height, 1000);
    EXPECT_LT(kr_test::read_file(path).size(), before.size());  // quality 60 < 90
}

TEST_F(FileRotation, PngKeepsItsTransparency) {
    // 3 x 2 RGBA, every pixel different, alpha 0 to 250.
    kr_test::png_spec spec;
    spec.width = 3;
    spec.height = 2;
    spec.colour_type = 6;  // RGBA
    for (int i = 0; i < 6; ++i) {
        spec.data.insert(spec.data.end(), {static_cast<uint8_t>(10 * i), static_cast<uint8_t>(100 + i),
                                           static_cast<uint8_t>(200 - i), static_cast<uint8_t>(50 * i)});
    }
    const std::string path = tmp.file("alpha.png");
    kr_test::write_png(path, spec);
    recorder r;
    ASSERT_TRUE(TransformImageFiles(job_for({path}, IT_ROTATE_CW, &r)));
    EXPECT_EQ(r.statuses(), (std::vector<int>{ITS_BEGIN, ITS_DONE}));

    const kr_test::decoded d = kr_test::read_png(path);
    ASSERT_EQ(d.width, 2);
    ASSERT_EQ(d.height, 3);
    ASSERT_EQ(d.channels, 4);
    // Turned clockwise: new pixel (x, y) is old pixel (y, height - 1 - x).
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 2; ++x) {
            const int old = (2 - 1 - x) * 3 + y;
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(d.pixels[static_cast<std::size_t>((y * 2 + x) * 4 + c)], spec.data[old * 4 + c])
                    << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST_F(FileRotation, GifReadOnlyAndMissingFilesAreLeftAlone) {
    kr_test::gif_spec gif;
    gif.screen_width = gif.width = 4;
    gif.screen_height = gif.height = 2;
    gif.colours = {0, 0, 0, 255, 255, 255};
    gif.indices = {0, 1, 0, 1, 1, 0, 1, 0};
    const std::string animation = tmp.file("a.gif");
    kr_test::write_gif(animation, gif);
    const std::string gif_bytes = kr_test::read_file(animation);

    const std::string locked = make_jpeg(tmp.file("locked.jpg"), 32, 16, TJSAMP_420);
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    const std::string locked_bytes = kr_test::read_file(locked);
    const std::string missing = tmp.file("missing.jpg");
    const std::string good = make_jpeg(tmp.file("good.jpg"), 32, 16, TJSAMP_420);

    // Read-only and missing files do not count as failures.
    recorder r;
    EXPECT_TRUE(TransformImageFiles(job_for({locked, missing, good}, IT_ROTATE_180, &r)));
    EXPECT_EQ(r.calls, (std::vector<call>{{1, locked, 0, 0},
                                          {1, locked, 3, 0},
                                          {2, missing, 0, 0},
                                          {2, missing, 3, 0},
                                          {3, good, 0, 0},
                                          {3, good, 2, 0}}));
    EXPECT_EQ(kr_test::read_file(locked), locked_bytes);

    // No GIF writer: the file fails and keeps its content.
    recorder g;
    EXPECT_FALSE(TransformImageFiles(job_for({animation}, IT_ROTATE_CW, &g)));
    EXPECT_EQ(g.statuses(), (std::vector<int>{ITS_BEGIN, ITS_FAILED}));
    EXPECT_EQ(kr_test::read_file(animation), gif_bytes);
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.path()).size(), 3u);  // nothing left behind
}

TEST_F(FileRotation, CallbackAnswersAndBadCodes) {
    const std::string a = make_jpeg(tmp.file("a.jpg"), 32, 16, TJSAMP_420);
    const std::string b = make_jpeg(tmp.file("b.jpg"), 32, 16, TJSAMP_420);
    const std::string a_bytes = kr_test::read_file(a);

    // An empty list: false, and no call.
    recorder none;
    EXPECT_FALSE(TransformImageFiles(job_for({}, IT_ROTATE_CW, &none)));
    EXPECT_TRUE(none.calls.empty());

    // Stop at the first file's status 0: nothing changed, result true.
    recorder stop;
    stop.answer[ITS_BEGIN] = ITA_STOP;
    EXPECT_TRUE(TransformImageFiles(job_for({a, b}, IT_ROTATE_CW, &stop)));
    EXPECT_EQ(stop.statuses(), (std::vector<int>{ITS_BEGIN}));
    EXPECT_EQ(kr_test::read_file(a), a_bytes);

    // Stop after the first file is done: the second is not touched.
    recorder after_first;
    after_first.answer[ITS_DONE] = ITA_STOP;
    EXPECT_TRUE(TransformImageFiles(job_for({a, b}, IT_ROTATE_180, &after_first)));
    EXPECT_EQ(after_first.statuses(), (std::vector<int>{ITS_BEGIN, ITS_DONE}));
    EXPECT_NE(kr_test::read_file(a), a_bytes);

    // A transform code outside 0 to 5 on a JPEG ends the job at once.
    recorder bad;
    EXPECT_FALSE(TransformImageFiles(job_for({a, b}, 9, &bad)));
    EXPECT_EQ(bad.statuses(), (std::vector<int>{ITS_BEGIN}));
}

TEST_F(FileRotation, TheNewFileKeepsModeAndTimes) {
    const std::string path = make_jpeg(tmp.file("dated.jpg"), 32, 16, TJSAMP_420);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const struct timespec times[2] = {{1500000000, 123000000}, {1400000000, 456000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    ASSERT_TRUE(TransformImageFiles(job_for({path}, IT_ROTATE_CW, nullptr)));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file, renamed into place
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 456000000);
    EXPECT_EQ(after.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(decode(path).width, 16);
}

TEST_F(FileRotation, APictureWhoseNewVersionCannotBeWrittenStaysWhole) {
    // A PNG larger than the file size limit set below: its new version
    // cannot be written (EFBIG), as on a full disk.
    kr_test::png_spec spec;
    spec.width = 64;
    spec.height = 64;
    spec.colour_type = 2;
    uint32_t noise = 12345;
    for (int i = 0; i < 64 * 64 * 3; ++i) {
        noise = noise * 1103515245u + 12345u;
        spec.data.push_back(static_cast<uint8_t>(noise >> 24));
    }
    const std::string path = tmp.file("big.png");
    kr_test::write_png(path, spec);
    const std::string before = kr_test::read_file(path);
    ASSERT_GT(before.size(), 4096u);

    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    recorder r;
    const bool result = TransformImageFiles(job_for({path}, IT_ROTATE_CW, &r));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_FALSE(result);
    EXPECT_EQ(r.statuses(), (std::vector<int>{ITS_BEGIN, ITS_FAILED}));
    EXPECT_EQ(kr_test::read_file(path), before);
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.path()), (std::vector<std::string>{"big.png"}));
}

}  // namespace
