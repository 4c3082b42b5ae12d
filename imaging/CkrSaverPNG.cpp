/*
 * Writes images with libpng, keeping gray, colour and alpha at 8 or 16 bits. SaveStream maps the
 * pixel format to a PNG colour type and depth, creates the write and info structures inside a
 * png_write_job, and lets encode_frame write the header, rows and end. libpng errors go to
 * on_error, which logs them and jumps back to encode_frame's setjmp. The job's destructor frees
 * both structures on every way out.
 */
#include "imaging/CkrSaverPNG.h"

#include <algorithm>

#include <png.h>

#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"

using namespace imaging;

namespace {

struct png_write_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~png_write_job() {
        // The info structure is passed only when it exists, since a failed png_create_info_struct
        // leaves it null.
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
};

void on_error(png_structp png, png_const_charp text) {
    imaging_log(log_debug, std::string("PNG save: ") + (text != nullptr ? text : ""));
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// PNG colour type and depth of a pixel format; false for an unknown one.
bool png_layout(int format, int& colour_type, int& depth) {
    switch (format) {
        case PF_GRAY8:
            colour_type = PNG_COLOR_TYPE_GRAY;
            depth = 8;
            return true;
        case PF_GRAY16:
            colour_type = PNG_COLOR_TYPE_GRAY;
            depth = 16;
            return true;
        case PF_COLOR8:
            colour_type = PNG_COLOR_TYPE_RGB;
            depth = 8;
            return true;
        case PF_COLOR16:
            colour_type = PNG_COLOR_TYPE_RGB;
            depth = 16;
            return true;
        case PF_ALPHA8:
            colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
            depth = 8;
            return true;
        case PF_ALPHA16:
            colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
            depth = 16;
            return true;
        default:
            return false;
    }
}

// The C-style frame: only plain data lives in it.
bool encode_frame(png_write_job* job, const CkrImage* image, FILE* f, int level, bool interlace, int colour_type,
                  int depth) {
    // A libpng error comes back here through png_longjmp, and the frame returns false.
    if (setjmp(png_jmpbuf(job->png)) != 0) return false;
    png_init_io(job->png, f);
    png_set_IHDR(job->png, job->info, png_uint_32(image->width), png_uint_32(image->height), depth, colour_type,
                 interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(job->png, level);
    png_write_info(job->png, job->info);
    // Image rows keep colour as blue, green, red, so libpng is told to reorder them to red-first.
    if (image->GetChannels() > 2) png_set_bgr(job->png);
    // png_set_swap declares the 16-bit samples in memory as low byte first; libpng writes them to
    // the file high byte first.
    if (depth == 16) png_set_swap(job->png);
    png_write_image(job->png, image->GetRows());
    png_write_end(job->png, job->info);
    return true;
}

}  // namespace

bool CkrSaverPNG::Save(const CkrImage* image, const std::string& path) {
    if (image == nullptr || image->IsEmpty()) return false;
    return write_picture_file(path, [&](FILE* f) { return SaveStream(image, f); });
}

bool CkrSaverPNG::SaveStream(const CkrImage* image, FILE* f) {
    // Clamping happens before the other checks, so the stored level is clamped even when the save
    // then fails; e.g. 12 becomes 9 and -1 becomes 0.
    level = std::clamp(level, 0, 9);
    if (image == nullptr || image->IsEmpty() || f == nullptr) return false;
    int colour_type = 0, depth = 0;
    // An unknown pixel format gives false before libpng is set up.
    if (!png_layout(image->GetPixelFormat(), colour_type, depth)) return false;
    png_write_job job;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (job.png == nullptr) return false;
    job.info = png_create_info_struct(job.png);
    if (job.info == nullptr) return false;
    if (!encode_frame(&job, image, f, level, interlace, colour_type, depth)) return false;
    // The flush makes buffered write errors show up in the result.
    return std::fflush(f) == 0 && !std::ferror(f);
}
