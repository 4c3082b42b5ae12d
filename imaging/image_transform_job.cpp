/*
 * Applies one rotation or mirror to each file of a job in turn and reports every step through the
 * job's callback. JPEG files first get a lossless block turn with libjpeg-turbo; when that fails,
 * the callback may accept the file unchanged or ask for a re-encode at a chosen quality. Other
 * formats are loaded, turned in memory and saved in their own format. Both routes hand the new
 * picture to replace_picture_file together with the stat taken before the file was read, so the
 * new file inherits the old one's mode, owner and times.
 */
#include "imaging/image_transform_job.h"

#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/CkrImageLoader.h"
#include "imaging/CkrSaverJPEG.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"
#include "imaging/replace_picture_file.h"

using namespace imaging;

namespace {

// Deleters for unique_ptr, so the turbojpeg handle and its output buffer are released on every
// return path.
struct tj_handle_closer {
    void operator()(void* handle) const {
        if (handle != nullptr) tjDestroy(handle);
    }
};

struct tj_buffer_freer {
    void operator()(unsigned char* buffer) const {
        if (buffer != nullptr) tjFree(buffer);
    }
};

// Missing, or no write bit at all.
bool read_only(bool have_status, const struct stat& st) {
    // Any write bit counts, so a file writable only by its group is not read-only here; a failed
    // stat counts as read-only.
    return !have_status || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Loads, turns and writes back a picture in its own format, or as JPEG at
// `jpeg_quality` when that is above 0.
bool transform_by_reencoding(CkrImageLoader& loader, const std::string& path, const struct stat& status, int transform,
                             int jpeg_quality) {
    std::unique_ptr<CkrImage> image(loader.Load(path, false, 0));
    if (!image) return false;
    std::unique_ptr<CkrImage> turned(image->Transform(transform));
    // The source picture is freed before saving, so only the turned copy is held while the file is
    // written.
    image.reset();
    if (!turned) return false;
    // The lambda gets the temporary path and its descriptor; this route saves by path, while the
    // lossless route writes to the descriptor.
    return replace_picture_file(path, status, [&](const std::string& temp, int) {
        if (jpeg_quality > 0) {
            CkrSaverJPEG saver(jpeg_quality);
            return saver.Save(turned.get(), temp);
        }
        return turned->Save(temp);
    });
}

}  // namespace

int lossless_transform_code(int transform) {
    switch (transform) {
        case IT_NONE:
            return TJXOP_NONE;
        case IT_ROTATE_CW:
            return TJXOP_ROT90;
        case IT_ROTATE_CCW:
            return TJXOP_ROT270;
        case IT_ROTATE_180:
            return TJXOP_ROT180;
        case IT_MIRROR_LR:
            return TJXOP_HFLIP;
        case IT_MIRROR_TB:
            return TJXOP_VFLIP;
        default:
            return -1;
    }
}

namespace {

// The lossless turn; `status` is the file's state before anything read it
// (its access time included), which the new file takes over.
bool turn_jpeg_losslessly(const std::string& path, int code, const struct stat& status) {
    // Codes outside turbojpeg's operation range are refused before any file is read.
    if (code < 0 || code >= TJ_NUMXOP) return false;
    std::vector<unsigned char> source;
    {
        unique_file f(open_picture_file(path));
        if (!f) return false;
        const std::int64_t size = stream_size(f.get());
        // An empty file, or one larger than kMaxImageBytes, is refused before the buffer is
        // allocated.
        if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxImageBytes) return false;
        source.resize(static_cast<std::size_t>(size));
        if (!read_exact(f.get(), source.data(), source.size())) return false;
    }
    std::unique_ptr<void, tj_handle_closer> handle(tjInitTransform());
    if (!handle) return false;
    int width = 0, height = 0, subsampling = -1, colourspace = -1;
    if (tjDecompressHeader3(handle.get(), source.data(), static_cast<unsigned long>(source.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        imaging_log(1, "Lossless turn of " + path + ": " + tjGetErrorStr2(handle.get()));
        return false;
    }
    // Both sides whole blocks, also for the mirrors (which would otherwise
    // leave the partial edge blocks where they are).
    if (subsampling < 0 || subsampling >= TJ_NUMSAMP || width % tjMCUWidth[subsampling] != 0 ||
        height % tjMCUHeight[subsampling] != 0) {
        return false;
    }
    tjtransform transform{};
    transform.op = code;
    // TJXOPT_PERFECT makes tjTransform fail on partial blocks as well, so the check above turns
    // that case into an early return without a log line.
    transform.options = TJXOPT_PERFECT;
    unsigned char* output = nullptr;
    unsigned long output_size = 0;
    const int rc = tjTransform(handle.get(), source.data(), static_cast<unsigned long>(source.size()), 1, &output,
                               &output_size, &transform, 0);
    // The buffer is taken over before rc is checked, so it is freed on the error path too.
    std::unique_ptr<unsigned char, tj_buffer_freer> owned(output);
    if (rc != 0 || output == nullptr || output_size == 0) {
        imaging_log(1, "Lossless turn of " + path + ": " + tjGetErrorStr2(handle.get()));
        return false;
    }
    source.clear();
    return replace_picture_file(path, status,
                                [&](const std::string&, int fd) { return write_all(fd, output, output_size); });
}

}  // namespace

bool TransformJpegLossless(const std::string& path, int code) {
    struct stat status {};
    // Only regular files are accepted; the stat comes before any read, so the times restored later
    // are the untouched ones.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return turn_jpeg_losslessly(path, code, status);
}

bool TransformImageFiles(image_transform_job job) {
    if (job.paths.empty()) return false;
    CkrImageLoader loader(0);
    // Transparent pictures stay transparent (PNG).
    loader.keep_alpha = true;
    bool result = true;
    // Without a callback every question is answered ITA_CONTINUE, so nothing can stop the job,
    // accept a file or re-encode it.
    const auto ask = [&job](int index, const std::string& path, int status, void* data) {
        return job.callback != nullptr ? job.callback(index, path, status, data, job.context) : ITA_CONTINUE;
    };
    int index = 0;
    for (const std::string& path : job.paths) {
        ++index;
        if (ask(index, path, ITS_BEGIN, nullptr) == ITA_STOP) break;
        // The stat is taken before ReadHeader below, so the access time handed on predates every
        // read of the file.
        struct stat status {};
        const bool have_status = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        // A read-only or missing file is reported as failed but leaves result unchanged.
        if (read_only(have_status, status)) {
            if (ask(index, path, ITS_FAILED, nullptr) == ITA_STOP) break;
            continue;
        }
        const CkrImageHeader header = loader.ReadHeader(path);
        bool ok = false;
        if (header.file_format == IFF_JPEG) {
            const int code = lossless_transform_code(job.transform);
            // An unmappable transform ends the whole job with false, whatever the files already
            // handled gave.
            if (code < 0) return false;
            ok = turn_jpeg_losslessly(path, code, status);
            // The question is asked only when a callback exists; otherwise the failed turn stays a
            // failed file.
            if (!ok && job.callback != nullptr) {
                int quality = job.quality;
                const int answer = ask(index, path, ITS_LOSSLESS_FAILED, &quality);
                if (answer == ITA_STOP) break;
                if (answer == ITA_ACCEPT) {
                    ok = true;
                } else if (answer == ITA_REENCODE) {
                    // The callback may change quality through the pointer; the value is clamped,
                    // so 0 becomes 1 and 150 becomes 100.
                    ok = transform_by_reencoding(loader, path, status, job.transform, std::clamp(quality, 1, 100));
                }
            }
        } else {
            ok = transform_by_reencoding(loader, path, status, job.transform, 0);
        }
        // One failed file makes the result false, but the loop goes on with the rest.
        result = result && ok;
        if (ask(index, path, ok ? ITS_DONE : ITS_FAILED, nullptr) == ITA_STOP) break;
    }
    return result;
}
