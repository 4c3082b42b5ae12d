/*
 * Encodes 8-bit gray or blue-green-red images with libjpeg, either into a stdio stream or through
 * a caller's destination routines. encode copies the public settings, builds a heap job holding
 * the compressor, error manager, destination and jump buffer, and runs encode_frame. Any libjpeg
 * error lands in on_error, which logs the message and jumps back to encode_frame's setjmp, so the
 * frame returns false. encode then destroys the compressor only if it was created.
 */
#include "imaging/CkrSaverJPEG.h"

#include <csetjmp>
#include <cstddef>
#include <memory>

#include <jpeglib.h>

#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"

using namespace imaging;

namespace {

// created records that jpeg_create_compress ran, so an error jump before that point skips
// jpeg_destroy_compress.
struct jpeg_encode_job {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_destination_mgr dest;
    std::jmp_buf jump;
    bool created = false;
};

[[noreturn]] void on_error(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    imaging_log(log_debug, std::string("JPEG save: ") + text);
    // The error manager lives inside the job (client_data belongs to a
    // caller's destination).
    auto* job = reinterpret_cast<jpeg_encode_job*>(reinterpret_cast<char*>(c->err) - offsetof(jpeg_encode_job, err));
    std::longjmp(job->jump, 1);
}

// Discards libjpeg's warnings and trace messages, so nothing is printed.
void on_message(j_common_ptr) {}

struct encode_settings {
    int quality;
    bool progressive;
    bool optimize;
    int smoothing;
    jpeg_decompress_struct* source;
    void* context;
};

// The C-style frame: only plain data lives in it, so the error jump skips no
// destructor.
bool encode_frame(jpeg_encode_job* job, const CkrImage* image, FILE* f, const encode_settings* s) {
    // A libjpeg error resumes here with a non-zero value, and the frame returns false.
    if (setjmp(job->jump) != 0) return false;
    jpeg_compress_struct& c = job->cinfo;
    c.err = jpeg_std_error(&job->err);
    job->err.error_exit = on_error;
    job->err.output_message = on_message;
    jpeg_create_compress(&c);
    c.client_data = s->context;
    job->created = true;
    // Without a stream, the data goes to the job's destination, which encode filled with the
    // caller's three routines.
    if (f != nullptr)
        jpeg_stdio_dest(&c, f);
    else
        c.dest = &job->dest;

    const bool gray = image->GetChannels() == 1;
    const int components = gray ? 1 : 3;
    // A source decompressor is used only when its component count matches, 1 for gray or 3 for
    // colour; otherwise libjpeg's defaults are set.
    if (s->source != nullptr && s->source->num_components == components) {
        jpeg_copy_critical_parameters(s->source, &c);
    } else {
        c.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
        c.input_components = components;
        jpeg_set_defaults(&c);
    }
    // Size, component count and colour space are set after either branch, so the copied parameters
    // never decide them.
    c.image_width = JDIMENSION(image->width);
    c.image_height = JDIMENSION(image->height);
    c.input_components = components;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;

    jpeg_set_quality(&c, s->quality, TRUE);
    c.optimize_coding = s->optimize ? TRUE : FALSE;
    // Values above 100 are cut to 100; 0 or below leaves the smoothing factor as the earlier setup
    // left it.
    if (s->smoothing > 0) c.smoothing_factor = s->smoothing > 100 ? 100 : s->smoothing;
    if (s->progressive) jpeg_simple_progression(&c);

    jpeg_start_compress(&c, TRUE);
    unsigned char** rows = image->GetRows();
    for (int y = 0; y < image->height; ++y) {
        JSAMPROW row = rows[y];  // blue, green, red: libjpeg reads that order itself
        if (jpeg_write_scanlines(&c, &row, 1) != 1) return false;
    }
    jpeg_finish_compress(&c);
    return true;
}

}  // namespace

bool CkrSaverJPEG::Accepts(const CkrImage* image) {
    return image != nullptr && !image->IsEmpty() && image->GetBytesPerSample() == 1 &&
           (image->GetChannels() == 1 || image->GetChannels() == 3);
}

bool CkrSaverJPEG::encode(const CkrImage* image, FILE* f, init_destination_fn init, empty_output_buffer_fn empty,
                          term_destination_fn term, void* context) {
    encode_settings settings{quality, progressive, optimize, smoothing, parameter_source, context};
    // The source is cleared before encoding, so it serves one save only, whether that save
    // succeeds or not.
    parameter_source = nullptr;
    auto job = std::make_unique<jpeg_encode_job>();
    job->dest.init_destination = init;
    job->dest.empty_output_buffer = empty;
    job->dest.term_destination = term;
    const bool ok = encode_frame(job.get(), image, f, &settings);
    if (job->created) jpeg_destroy_compress(&job->cinfo);
    return ok;
}

bool CkrSaverJPEG::Save(const CkrImage* image, const std::string& path) {
    if (!Accepts(image)) return false;
    return write_picture_file(path, [&](FILE* f) { return SaveStream(image, f); });
}

bool CkrSaverJPEG::SaveStream(const CkrImage* image, FILE* f) {
    if (!Accepts(image) || f == nullptr) return false;
    return encode(image, f, nullptr, nullptr, nullptr, nullptr);
}

bool CkrSaverJPEG::SaveToDestination(const CkrImage* image, init_destination_fn init, empty_output_buffer_fn empty,
                                     term_destination_fn term, void* context) {
    // All three destination routines are required; a missing one gives false before libjpeg is
    // touched.
    if (!Accepts(image) || init == nullptr || empty == nullptr || term == nullptr) return false;
    return encode(image, nullptr, init, empty, term, context);
}
