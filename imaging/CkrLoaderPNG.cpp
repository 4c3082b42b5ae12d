/*
 * Decodes PNG with libpng into gray, colour or alpha images of 8 or 16 bits. png_job owns the read
 * and info structs and the decoded image, and its destructor frees whatever it still holds, so
 * LoadStream clears job.image for the image it returns. decode_frame sets the transforms before
 * png_read_update_info. It then checks that the transformed rows match an image format and stride,
 * and reads them straight into the image. 8-bit palette pictures arrive as indices in a gray
 * image, and LoadStream maps those through PLTE into colour.
 */
#include "imaging/CkrLoaderPNG.h"

#include <memory>

#include <png.h>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"

using namespace imaging;

namespace {

// The destructor runs on every return of the public methods, including early failures.
struct png_job {
    png_structp png = nullptr;
    png_infop info = nullptr;
    CkrImage* image = nullptr;  // for palette pictures: the indices
    bool palette_indices = false;

    ~png_job() {
        // The info struct is passed only if it was created.
        if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        delete image;
    }
};

// libpng's error callback must not return: it jumps to the png_jmpbuf set in the running frame.
void on_error(png_structp png, png_const_charp text) {
    imaging_log(log_debug, std::string("PNG: ") + (text != nullptr ? text : ""));
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp text) {
    imaging_log(log_debug, std::string("PNG warning: ") + (text != nullptr ? text : ""));
}

bool create_job(png_job& job) {
    // The handlers go in at creation, so every later library error reaches on_error.
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (job.png == nullptr) return false;
    job.info = png_create_info_struct(job.png);
    if (job.info == nullptr) return false;
    // libpng rejects wider or taller pictures while it reads the header.
    png_set_user_limits(job.png, kMaxImageSide, kMaxImageSide);
    return true;
}

// Built only from the file's colour type and depth, so it ignores the transforms applied when
// decoding; gray below 8 bits is reported as 8-bit, matching the expansion.
int header_pixel_format(int colour_type, int depth) {
    switch (colour_type) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return depth == 16 ? PF_GRAY16 : PF_GRAY8;
        case PNG_COLOR_TYPE_PALETTE:
            return PF_COLOR8;
        case PNG_COLOR_TYPE_RGB:
            return depth == 16 ? PF_COLOR16 : PF_COLOR8;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return depth == 16 ? PF_ALPHA16 : PF_ALPHA8;
        default:
            return PF_NONE;
    }
}

// C-style frames: only plain data lives in them, so the error jump skips no
// destructor.
bool read_header_frame(png_job* job, FILE* f, CkrImageHeader* header) {
    // Nonzero when on_error has jumped back here.
    if (setjmp(png_jmpbuf(job->png)) != 0) return false;
    png_init_io(job->png, f);
    png_read_info(job->png, job->info);
    const int width = int(png_get_image_width(job->png, job->info));
    const int height = int(png_get_image_height(job->png, job->info));
    const int format =
        header_pixel_format(png_get_color_type(job->png, job->info), png_get_bit_depth(job->png, job->info));
    if (!image_size_allowed(width, height, format)) return false;
    *header = CkrImageHeader(width, height, IFF_PNG, format);
    return true;
}

bool decode_frame(png_job* job, FILE* f, bool keep_alpha, CkrColorT<unsigned char> background) {
    png_structp png = job->png;
    png_infop info = job->info;
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    const int colour_type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);

    if (!keep_alpha) {
        png_color_16p file_background = nullptr;
        // A file's bKGD is in the file's own format, so libpng is asked to expand it along with
        // the pixels.
        if (png_get_bKGD(png, info, &file_background) != 0 && file_background != nullptr) {
            png_set_background(png, file_background, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
        } else {
            // Given in the output's format: 16-bit samples for 16-bit pictures.
            const unsigned scale = depth == 16 ? 257u : 1u;
            png_color_16 colour{};
            colour.red = png_uint_16(background.r * scale);
            colour.green = png_uint_16(background.g * scale);
            colour.blue = png_uint_16(background.b * scale);
            // Weighted luma for gray pictures: r 200, g 100 and b 50 give 124.
            colour.gray = png_uint_16(int(background.g * 0.587 + background.r * 0.299 + background.b * 0.114) * scale);
            png_set_background(png, &colour, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
        }
    }
    // Alpha is dropped even with keep-alpha, because no gray-with-alpha format is produced.
    if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
    // Every colour output (also expanded palettes) in blue, green, red order.
    if ((colour_type & PNG_COLOR_MASK_COLOR) != 0) png_set_bgr(png);
    if (depth < 8) {
        if (colour_type == PNG_COLOR_TYPE_PALETTE)
            png_set_palette_to_rgb(png);
        else
            png_set_expand_gray_1_2_4_to_8(png);
    }
    // PNG stores 16-bit samples high byte first; the swap stores them low byte first.
    if (depth == 16) png_set_swap(png);
    // png_read_image then runs every interlace pass and leaves full rows.
    png_set_interlace_handling(png);
    // The get calls below then describe the transformed rows, not the file.
    png_read_update_info(png, info);

    const int out_type = png_get_color_type(png, info);
    const int out_depth = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    int format = PF_NONE;
    if (out_depth == 8 || out_depth == 16) {
        const bool wide = out_depth == 16;
        switch (out_type) {
            case PNG_COLOR_TYPE_GRAY:
                format = wide ? PF_GRAY16 : PF_GRAY8;
                break;
            case PNG_COLOR_TYPE_PALETTE:
                // Palettes have at most 8 bits, so the indices go into a gray image.
                if (!wide) format = PF_GRAY8;
                job->palette_indices = true;
                break;
            case PNG_COLOR_TYPE_RGB:
                format = wide ? PF_COLOR16 : PF_COLOR8;
                break;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                format = wide ? PF_ALPHA16 : PF_ALPHA8;
                break;
            default:
                break;
        }
    }
    // For example, RGB_ALPHA output at 8 bits must have 4 channels to match PF_ALPHA8.
    if (format == PF_NONE || channels != pixel_format_channels(format)) return false;

    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    job->image = CreateImage(format, width, height);
    if (job->image == nullptr) return false;
    // The rows are read straight into the image: they must fit.
    const std::uint64_t row_bytes = std::uint64_t(width) * std::uint64_t(channels) * (out_depth / 8);
    if (png_get_rowbytes(png, info) != row_bytes || row_bytes > std::uint64_t(job->image->GetStride())) {
        return false;
    }
    png_read_image(png, job->image->GetRows());
    // Reads the chunks after the pixel data, and any error there still jumps back.
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

bool CkrLoaderPNG::IsFormatStream(FILE* f) {
    unsigned char b[4];
    return read_exact(f, b, 4) && png_sig_cmp(b, 0, 4) == 0;
}

CkrImageHeader CkrLoaderPNG::ReadHeaderStream(FILE* f) {
    png_job job;
    CkrImageHeader header;
    if (!create_job(job) || !read_header_frame(&job, f, &header)) return CkrImageHeader();
    return header;
}

// The fast flag and the maximum side have no effect on PNG.
CkrImage* CkrLoaderPNG::LoadStream(FILE* f, bool, int) {
    png_job job;
    if (!create_job(job) || !decode_frame(&job, f, keep_alpha, background)) return nullptr;
    CkrImage* image = job.image;
    if (job.palette_indices) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(job.png, job.info, &palette, &entries) != 0 && palette != nullptr && entries > 0) {
            std::unique_ptr<CkrImageColor8> colour(
                static_cast<CkrImageColor8*>(CreateImage(PF_COLOR8, image->width, image->height)));
            // job still owns the index image and frees it.
            if (!colour) return nullptr;
            for (int y = 0; y < image->height; ++y) {
                const unsigned char* in = image->GetRows()[y];
                CkrColorT<unsigned char>* out = colour->Row(y);
                for (int x = 0; x < image->width; ++x) {
                    if (in[x] < entries) {
                        out[x].r = palette[in[x]].red;
                        out[x].g = palette[in[x]].green;
                        out[x].b = palette[in[x]].blue;
                    }  // else black
                }
            }
            // job.image stays set, so the destructor deletes the index image.
            image = colour.release();
        } else {
            job.image = nullptr;  // without a palette the indices are the picture
        }
    } else {
        // Cleared so that the destructor does not delete the image being returned.
        job.image = nullptr;
    }
    image->file_format = IFF_PNG;
    return image;
}
