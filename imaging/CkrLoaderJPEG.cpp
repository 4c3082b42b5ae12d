/*
 * Decodes JPEG streams with libjpeg into 8-bit gray or blue-green-red images, and converts CMYK
 * and YCCK rows to colour by hand. Each call builds a jpeg_job, and the decompressor reaches that
 * job again through client_data. A library error, too many scans or a set cancel flag longjmps
 * back to the setjmp in read_header_frame or decode_frame, which then return false. The public
 * methods then destroy the decompressor, but only if open_job created it, and delete any image
 * that was only partly built.
 */
#include "imaging/CkrLoaderJPEG.h"

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"

using namespace imaging;

namespace {

// A hostile progressive file can hold thousands of tiny scans, each of which
// costs a pass over the whole coefficient buffer; real encoders write fewer
// than a hundred.
constexpr int kMaxScans = 1000;

// Shared by the callbacks and the frames; created tells the caller whether jpeg_destroy_decompress
// is needed, and image holds the result until LoadStream returns it or deletes it.
struct jpeg_job {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    const std::atomic<bool>* cancel = nullptr;
    CkrImage* image = nullptr;
    bool created = false;
};

jpeg_job* job_of(j_common_ptr c) { return static_cast<jpeg_job*>(c->client_data); }

// Replaces libjpeg's default exit, which must not return: it logs the message and jumps back to
// the setjmp of the running frame.
[[noreturn]] void on_error(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    imaging_log(log_debug, std::string("JPEG: ") + text);
    std::longjmp(job_of(c)->jump, 1);
}

// Warnings are only logged; decoding goes on.
void on_message(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    imaging_log(log_debug, std::string("JPEG: ") + text);
}

// libjpeg calls this during decoding, so both a runaway progressive file and a cancel request end
// the decode at the next call.
void on_progress(j_common_ptr c) {
    jpeg_job* job = job_of(c);
    if (job->cinfo.input_scan_number > kMaxScans) {
        imaging_log(log_debug, "JPEG: too many scans");
        std::longjmp(job->jump, 1);
    }
    if (job->cancel != nullptr && job->cancel->load()) std::longjmp(job->jump, 1);
}

// Sets up the decompressor on the stream; call only from a frame that has
// done setjmp(job->jump).
void open_job(jpeg_job* job, FILE* f) {
    // The error manager is set before jpeg_create_decompress, because creation can already fail
    // through error_exit.
    job->cinfo.err = jpeg_std_error(&job->err);
    job->err.error_exit = on_error;
    job->err.output_message = on_message;
    job->cinfo.client_data = job;
    jpeg_create_decompress(&job->cinfo);
    // Set only after creation has returned, so a jump out of jpeg_create_decompress leaves the
    // struct undestroyed.
    job->created = true;
    job->progress.progress_monitor = on_progress;
    job->cinfo.progress = &job->progress;
    jpeg_stdio_src(&job->cinfo, f);
    // TRUE makes a stream that holds only tables an error rather than a header.
    jpeg_read_header(&job->cinfo, TRUE);
}

bool is_cmyk(const jpeg_decompress_struct& c) {
    return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
}

// Any colour space other than gray counts as colour, CMYK included, since decode_frame converts
// it.
int header_pixel_format(const jpeg_decompress_struct& c) {
    return c.out_color_space == JCS_GRAYSCALE ? PF_GRAY8 : PF_COLOR8;
}

// The unscaled size is tested, so a picture that is too large is refused even when its scaled
// output would fit.
bool full_size_allowed(const jpeg_decompress_struct& c) {
    return image_size_allowed(std::int64_t(c.image_width), std::int64_t(c.image_height), header_pixel_format(c));
}

// The C-style frames: only plain data lives in them, so the error jump skips
// no destructor. They return false on any error.
bool read_header_frame(jpeg_job* job, FILE* f, CkrImageHeader* header) {
    if (setjmp(job->jump) != 0) return false;
    open_job(job, f);
    if (!full_size_allowed(job->cinfo)) return false;
    header->width = int(job->cinfo.image_width);
    header->height = int(job->cinfo.image_height);
    header->file_format = IFF_JPEG;
    header->pixel_format = header_pixel_format(job->cinfo);
    return true;
}

bool decode_frame(jpeg_job* job, FILE* f, bool fast, int max_side) {
    if (setjmp(job->jump) != 0) return false;
    open_job(job, f);
    jpeg_decompress_struct& c = job->cinfo;
    if (!full_size_allowed(c)) return false;

    // Uses the simpler chroma upsampling instead of the smoothed one.
    c.do_fancy_upsampling = FALSE;
    if (fast) c.dct_method = JDCT_IFAST;
    c.scale_num = 1;
    // A numerator of 1 gives output of 1/1, 1/2, 1/4 or 1/8 of the full size; output_width and
    // output_height give the scaled size after jpeg_start_decompress.
    c.scale_denom = unsigned(CkrLoaderJPEG::ScaleDenominator(int(c.image_width), int(c.image_height), max_side));
    const bool cmyk = is_cmyk(c);
    // JCS_EXT_BGR writes rows in the image's blue, green, red order; CMYK stays four components
    // for the loop below.
    if (c.out_color_space != JCS_GRAYSCALE) c.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;

    jpeg_start_decompress(&c);
    if (job->cancel->load()) return false;
    const int expected = c.out_color_space == JCS_GRAYSCALE ? 1 : cmyk ? 4 : 3;
    // Rows are read straight into the image, so their layout must match it exactly.
    if (c.output_components != expected) return false;
    job->image = CreateImage(expected == 1 ? PF_GRAY8 : PF_COLOR8, int(c.output_width), int(c.output_height));
    if (job->image == nullptr) return false;
    unsigned char** rows = job->image->GetRows();

    JSAMPARRAY cmyk_row = nullptr;
    // Taken from the image pool, which the library frees itself.
    if (cmyk) cmyk_row = (*c.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&c), JPOOL_IMAGE, c.output_width * 4, 1);
    // Adobe applications store CMYK inverted (0 = full ink).
    const bool inverted = c.saw_Adobe_marker;

    while (c.output_scanline < c.output_height) {
        // Read before jpeg_read_scanlines, which advances output_scanline.
        const JDIMENSION y = c.output_scanline;
        if (cmyk) {
            if (jpeg_read_scanlines(&c, cmyk_row, 1) != 1) return false;
            const unsigned char* in = cmyk_row[0];
            unsigned char* out = rows[y];
            for (JDIMENSION x = 0; x < c.output_width; ++x, in += 4, out += 3) {
                // Each ink is turned into "amount of no ink" and multiplied by the black term;
                // +127 rounds. For example, inverted cyan 128 with K 255 gives (128*255+127)/255 =
                // 128.
                unsigned k = inverted ? in[3] : 255u - in[3];
                unsigned cy = inverted ? in[0] : 255u - in[0];
                unsigned m = inverted ? in[1] : 255u - in[1];
                unsigned ye = inverted ? in[2] : 255u - in[2];
                // Cyan drives red, which sits at offset 2 in blue, green, red order.
                out[2] = (unsigned char)((cy * k + 127) / 255);
                out[1] = (unsigned char)((m * k + 127) / 255);
                out[0] = (unsigned char)((ye * k + 127) / 255);
            }
        } else {
            JSAMPROW row = rows[y];
            if (jpeg_read_scanlines(&c, &row, 1) != 1) return false;
        }
        if (job->cancel->load()) return false;
    }
    jpeg_finish_decompress(&c);
    return true;
}

}  // namespace

// Gives 1 for no limit, a width already within it, or sides that are not multiples of 8. Width
// 4000 with a limit of 1000 gives ratio 4, which is nearest to 4. Ties keep the smaller power, so
// ratio 3 gives 2.
int CkrLoaderJPEG::ScaleDenominator(int width, int height, int max_side) {
    if (max_side <= 0 || max_side >= width || width % 8 != 0 || height % 8 != 0) return 1;
    const double ratio = double(width) / double(max_side);
    int best = 0;
    double best_distance = std::fabs(ratio - 1.0);
    for (int k = 1; k <= 3; ++k) {
        const double distance = std::fabs(ratio - double(1 << k));
        if (distance < best_distance) {
            best = k;
            best_distance = distance;
        }
    }
    return 1 << best;
}

bool CkrLoaderJPEG::IsFormatStream(FILE* f) {
    unsigned char b[3];
    // The start-of-image marker followed by the 0xFF of the next marker.
    return read_exact(f, b, 3) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

CkrImageHeader CkrLoaderJPEG::ReadHeaderStream(FILE* f) {
    auto job = std::make_unique<jpeg_job>();
    // This flag is never set, so reading a header cannot be cancelled.
    std::atomic<bool> no_cancel{false};
    job->cancel = &no_cancel;
    CkrImageHeader header;
    // On failure the header is reset, so no partly filled fields are returned.
    if (!read_header_frame(job.get(), f, &header)) header = CkrImageHeader();
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    return header;
}

CkrImage* CkrLoaderJPEG::LoadStream(FILE* f, bool fast, int max_side) {
    auto job = std::make_unique<jpeg_job>();
    // The loader's cancel flag is checked in on_progress and after each row.
    job->cancel = &cancel;
    const bool ok = decode_frame(job.get(), f, fast, max_side);
    if (job->created) jpeg_destroy_decompress(&job->cinfo);
    if (!ok) {
        // The image may be null or partly decoded here.
        delete job->image;
        return nullptr;
    }
    job->image->file_format = IFF_JPEG;
    return job->image;
}
