/*
 * Reads uncompressed Windows bitmaps. read_headers parses the fixed 54-byte file and info header,
 * accepting only one plane, no compression and 1, 4, 8, 24 or 32 bits. readable_size then checks
 * the info size and the dimensions. LoadStream checks the colour table and the pixel data against
 * the file size and seeks to each. It then expands the rows bottom to top into an image made by
 * CreateImage.
 */
#include "imaging/CkrLoaderBMP.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"

using namespace imaging;

namespace {

struct bmp_headers {
    std::uint32_t data_offset = 0;
    std::uint32_t info_size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
};

// The file header and the 40-byte info header; false when the file is too
// short or is not an uncompressed bitmap of a supported depth.
bool read_headers(FILE* f, bmp_headers& h) {
    // 14 bytes of file header plus the 40-byte info header; shorter files are refused outright.
    unsigned char b[54];
    if (!read_exact(f, b, sizeof b)) return false;
    if (b[0] != 'B' || b[1] != 'M') return false;
    h.data_offset = le32(b + 10);
    h.info_size = le32(b + 14);
    h.width = std::int32_t(le32(b + 18));
    h.height = std::int32_t(le32(b + 22));
    h.planes = le16(b + 26);
    h.bits = le16(b + 28);
    h.compression = le32(b + 30);
    h.colours_used = le32(b + 46);
    if (h.planes != 1 || h.compression != 0) return false;
    // Any other depth, including 16, is not this loader's format.
    return h.bits == 1 || h.bits == 4 || h.bits == 8 || h.bits == 24 || h.bits == 32;
}

int pixel_format_of(int bits) {
    switch (bits) {
        case 1:
            // 1-bit pictures become gray: set bits white, clear bits black.
            return PF_GRAY8;
        case 4:
        case 8:
        case 24:
            return PF_COLOR8;
        case 32:
            return PF_ALPHA8;
        default:
            return PF_NONE;
    }
}

// Sizes that are safe to read: positive, bottom-up, within the limits.
bool readable_size(const bmp_headers& h) {
    // Fields up to offset 54 were read as part of the info header, so an info header shorter than
    // 40 bytes is refused.
    return h.info_size >= 40 && image_size_allowed(h.width, h.height, pixel_format_of(h.bits));
}

}  // namespace

bool CkrLoaderBMP::IsFormatStream(FILE* f) {
    bmp_headers h;
    return read_headers(f, h);
}

CkrImageHeader CkrLoaderBMP::ReadHeaderStream(FILE* f) {
    bmp_headers h;
    if (!read_headers(f, h) || !readable_size(h)) return CkrImageHeader();
    return CkrImageHeader(h.width, h.height, IFF_BMP, pixel_format_of(h.bits));
}

CkrImage* CkrLoaderBMP::LoadStream(FILE* f, bool, int) {
    bmp_headers h;
    if (!read_headers(f, h) || !readable_size(h)) return nullptr;
    const std::int64_t file_size = stream_size(f);
    if (file_size < 0) return nullptr;

    // Colour table of 4- and 8-bit pictures: "colours used" entries when that
    // field is set and sensible, else 2^bits; it must lie inside the file.
    CkrColorT<unsigned char> palette[256] = {};
    if (h.bits == 4 || h.bits == 8) {
        // For 8 bits, a colours-used field of 0 or above 256 falls back to all 256 entries, while
        // a field of 16 gives 16 entries.
        const std::uint32_t full = 1u << h.bits;
        const std::uint32_t entries = (h.colours_used >= 1 && h.colours_used <= full) ? h.colours_used : full;
        // The table starts after the 14-byte file header and the info header, whatever the info
        // header's length.
        const std::int64_t table = 14 + std::int64_t(h.info_size);
        if (table + std::int64_t(entries) * 4 > file_size || !stream_seek(f, table)) return nullptr;
        unsigned char raw[256 * 4];
        if (!read_exact(f, raw, std::size_t(entries) * 4)) return nullptr;
        for (std::uint32_t i = 0; i < entries; ++i) {
            palette[i].b = raw[i * 4];
            palette[i].g = raw[i * 4 + 1];
            palette[i].r = raw[i * 4 + 2];
        }
    }

    const int width = h.width;
    const int height = h.height;
    // Rows are padded to whole 32-bit words: 10 pixels at 24 bits take 240 bits, rounded up to 256
    // bits, giving 32 bytes; 3 pixels at 1 bit take 4 bytes.
    const std::uint64_t row_size = ((std::uint64_t(width) * h.bits + 31) / 32) * 4;
    // Every row must lie inside the file before any is read, so a truncated file fails here rather
    // than partway through the image.
    if (std::int64_t(h.data_offset) + std::int64_t(row_size) * height > file_size) return nullptr;
    if (!stream_seek(f, h.data_offset)) return nullptr;

    // Held by unique_ptr so that every early return below deletes the partly filled image.
    std::unique_ptr<CkrImage> image(CreateImage(pixel_format_of(h.bits), width, height));
    if (!image) return nullptr;
    unsigned char** rows = image->GetRows();
    std::vector<unsigned char> buffer(row_size);

    for (int r = 0; r < height; ++r) {
        unsigned char* out = rows[height - 1 - r];  // the file's first row is the bottom one
        if (!read_exact(f, buffer.data(), buffer.size())) return nullptr;
        const unsigned char* in = buffer.data();
        switch (h.bits) {
            case 1:
                // Bits are read most significant first: pixel 0 is bit 0x80 of byte 0, and pixel 9
                // is bit 0x40 of byte 1.
                for (int x = 0; x < width; ++x) out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                break;
            case 4:
                for (int x = 0; x < width; ++x) {
                    // Even pixels take the high nibble and odd pixels the low nibble of byte x /
                    // 2.
                    const int index = (x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4);
                    reinterpret_cast<CkrColorT<unsigned char>*>(out)[x] = palette[index];
                }
                break;
            case 8:
                // Indices past the colours read land on zeroed palette entries, which are black,
                // since the palette starts zero-filled.
                for (int x = 0; x < width; ++x) reinterpret_cast<CkrColorT<unsigned char>*>(out)[x] = palette[in[x]];
                break;
            case 24:
                // 24- and 32-bit samples are copied in the file's byte order, without reordering.
                std::copy(in, in + std::size_t(width) * 3, out);
                break;
            case 32:
                std::copy(in, in + std::size_t(width) * 4, out);
                break;
        }
    }
    image->file_format = IFF_BMP;
    return image.release();
}
