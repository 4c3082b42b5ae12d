/*
 * Lets libtiff read a caller's FILE* through client callbacks. Reads and seeks go to fread and
 * fseeko, and the size comes from stream_size. Write, close and map do nothing, so the handle
 * never writes to or closes the stream. Each open builds its own option set, which routes messages
 * to imaging_log and caps single allocations at kMaxImageBytes.
 */
#include "imaging/tiff_stream.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstdarg>

#include "imaging/image_types.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"

namespace imaging {

namespace {

int on_message(TIFF*, void*, const char* module, const char* format, va_list args) {
    char text[512];
    // Longer messages are cut to fit 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    imaging_log(log_debug, std::string("TIFF: ") + (module != nullptr ? module : "") + ": " + text);
    return 1;  // handled: the process-wide handlers are not called
}

struct tiff_options {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    tiff_options() {
        // A failed allocation leaves options null, and both openers then return null.
        if (options == nullptr) return;
        TIFFOpenOptionsSetErrorHandlerExtR(options, on_message, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, on_message, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxImageBytes));
    }
    ~tiff_options() {
        if (options != nullptr) TIFFOpenOptionsFree(options);
    }
};

FILE* stream(thandle_t h) { return static_cast<FILE*>(h); }

tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t size) {
    if (size <= 0) return 0;
    return tmsize_t(std::fread(buffer, 1, std::size_t(size), stream(h)));
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    FILE* f = stream(h);
    // Larger offsets would turn negative as off_t, so they fail with -1.
    if (offset > toff_t(INT64_MAX)) return toff_t(-1);
    if (::fseeko(f, off_t(offset), whence) != 0) return toff_t(-1);
    const off_t here = ::ftello(f);
    return here < 0 ? toff_t(-1) : toff_t(here);
}

int close_proc(thandle_t) { return 0; }

toff_t size_proc(thandle_t h) {
    const std::int64_t size = stream_size(stream(h));
    // An unknown size is reported as 0.
    return size < 0 ? 0 : toff_t(size);
}

int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* open_tiff_stream(FILE* f) {
    tiff_options o;
    if (o.options == nullptr) return nullptr;
    // Mode "m" and the empty map callback keep libtiff from mapping the stream.
    return TIFFClientOpenExt("picture", "rm", f, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                             unmap_proc, o.options);
}

TIFF* create_tiff_file(const std::string& path) {
    tiff_options o;
    if (o.options == nullptr) return nullptr;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "w", o.options);
    // On success the handle owns fd; on failure it is closed here.
    if (tif == nullptr) ::close(fd);
    return tif;
}

}  // namespace imaging
