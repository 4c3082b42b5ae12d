/*
 * Writes an image as a single-directory TIFF file with contiguous samples, top-left orientation
 * and optional LZW or PackBits compression. Colour rows are copied one at a time into a red-first
 * buffer before TIFFWriteScanline; gray rows go straight from the image. Once created, the file is
 * closed on every path, and the result is true only if every row and the final flush succeed.
 */
#include "imaging/CkrSaverTIFF.h"

#include <cstring>
#include <vector>

#include "imaging/tiff_stream.h"

using namespace imaging;

namespace {

// Reverses blue-first image samples into red-first file order; a fourth sample, alpha, is copied
// in place.
template <typename S>
void to_rgb(const unsigned char* row, unsigned char* buffer, int width, int channels) {
    const S* in = reinterpret_cast<const S*>(row);
    S* out = reinterpret_cast<S*>(buffer);
    for (int x = 0; x < width; ++x, in += channels, out += channels) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        if (channels == 4) out[3] = in[3];
    }
}

}  // namespace

bool CkrSaverTIFF::Save(const CkrImage* image, const std::string& path) {
    if (image == nullptr || image->IsEmpty()) return false;
    const int format = image->GetPixelFormat();
    const int channels = pixel_format_channels(format);
    const int bytes = pixel_format_bytes_per_sample(format);
    if (channels == 0) return false;

    TIFF* tif = create_tiff_file(path);
    if (tif == nullptr) return false;
    std::uint16_t scheme = COMPRESSION_NONE;
    // compression 1 picks LZW, 2 picks PackBits, and any other value means none.
    if (compression == 1)
        scheme = COMPRESSION_LZW;
    else if (compression == 2)
        scheme = COMPRESSION_PACKBITS;

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(image->width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(image->height));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bytes * 8));
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
    if (channels == 4) {
        // The fourth sample is declared as alpha that is not premultiplied into the colour.
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // The all-ones request leaves the strip height to libtiff's default choice.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, std::uint32_t(-1)));

    bool ok = true;
    // Holds one converted row, e.g. width 10 with 4 channels of 16 bits needs 80 bytes.
    std::vector<unsigned char> buffer(std::size_t(image->width) * channels * bytes);
    unsigned char** rows = image->GetRows();
    for (int y = 0; y < image->height && ok; ++y) {
        unsigned char* line = rows[y];
        if (channels > 1) {
            if (bytes == 1)
                to_rgb<std::uint8_t>(rows[y], buffer.data(), image->width, channels);
            else
                to_rgb<std::uint16_t>(rows[y], buffer.data(), image->width, channels);
            line = buffer.data();
        }
        ok = TIFFWriteScanline(tif, line, std::uint32_t(y), 0) == 1;
    }
    // A failed flush also gives false, and TIFFClose runs either way.
    if (ok && TIFFFlush(tif) != 1) ok = false;
    TIFFClose(tif);
    return ok;
}
