/*
 * Decides whether a path names a camera raw picture: the listed raw extensions answer at once, and
 * a ".tif" or ".tiff" file goes through a costly identification whose answers are cached per path.
 * IsRaw checks the cache under lock_, then runs IsRawTiff outside the lock, then stores the
 * result. A cached answer is reused only while the file's size and modification time still match.
 * IsCameraRawFile wraps one function-local recognizer built over a static CkrLoaderRAW identifier.
 */
#include "imaging/camera_raw_recognizer.h"

#include <sys/stat.h>

#include "imaging/CkrLoaderRAW.h"
#include "imaging/CkrLoaderTIFF.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

// Size and modification time of a file; both 0 when it cannot be read.
void file_status(const std::string& path, std::int64_t& size, std::int64_t& mtime_ns) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        size = 0;
        mtime_ns = 0;
        return;
    }
    size = std::int64_t(st.st_size);
    // Seconds and nanoseconds are merged into one 64-bit count, so tv_sec 2 with tv_nsec 5 gives
    // 2000000005.
    mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + std::int64_t(st.st_mtim.tv_nsec);
}

}  // namespace

camera_raw_recognizer::camera_raw_recognizer(const raw_identifier& identifier) : identifier_(identifier) {}

bool camera_raw_recognizer::HasRawExtension(const std::string& path) {
    static const char* const kRawExtensions[] = {".cr2", ".crw", ".dir", ".dcr", ".dcf", ".mrw",
                                                 ".nef", ".orf", ".raf", ".srf", ".x3f"};
    const std::string ext = path_extension_lower(path);
    for (const char* raw : kRawExtensions) {
        if (ext == raw) return true;
    }
    return false;
}

bool camera_raw_recognizer::IsRaw(const std::string& path) {
    const std::string ext = path_extension_lower(path);
    // Paths without a TIFF extension never call stat and never touch the cache.
    if (ext != ".tif" && ext != ".tiff") return HasRawExtension(path);

    answer now;
    file_status(path, now.size, now.mtime_ns);
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto known = answers_.find(path);
        // Two threads may both miss here and both identify the same path; each then stores its
        // answer, and the later store overwrites the earlier.
        if (known != answers_.end() && known->second.size == now.size && known->second.mtime_ns == now.mtime_ns) {
            return known->second.raw;
        }
    }
    // The size just read by stat is passed in, so the rule checks the same size that the cache
    // entry records.
    now.raw = IsRawTiff(path, now.size);
    std::lock_guard<std::mutex> hold(lock_);
    answers_[path] = now;
    return now.raw;
}

bool camera_raw_recognizer::IsRawTiff(const std::string& path, std::int64_t size) const {
    raw_identifier::identity who;
    if (!identifier_.Identify(path, who) || !who.is_raw) return false;
    // The make only has to contain "canon" in lower case, but the model must equal one of the two
    // names exactly.
    if (str_utils::to_lower(who.make).find("canon") == std::string::npos) return false;
    const std::string model = str_utils::to_lower(who.model);
    if (model != "eos-1d" && model != "eos-1ds") return false;
    const CkrImageHeader header = CkrLoaderTIFF().ReadHeader(path);
    if (header.width <= 0 || header.height <= 0 || header.pixel_format != PF_COLOR8) return false;
    // For a 1000 x 800 preview the limit is 9 x 800000 = 7200000 bytes, so a file of 7200001 bytes
    // is raw. The 64-bit product cannot overflow.
    return size > 9 * std::int64_t(header.width) * std::int64_t(header.height);
}

bool IsCameraRawFile(const std::string& path) {
    // The identifier is declared before the recognizer, so static destruction in reverse order
    // keeps it alive for the recognizer's whole life.
    static const CkrLoaderRAW identifier;
    static camera_raw_recognizer recognizer(identifier);
    return recognizer.IsRaw(path);
}
