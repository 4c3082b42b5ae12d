#include "imaging/CkrLoaderPSD.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"

using namespace imaging;

namespace {

inline std::uint16_t be16(const unsigned char* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

enum psd_mode { kModeGrayscale = 1, kModeRGB = 3 };

struct psd_header {
    int channels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int depth = 0;
    int mode = 0;
    int format = PF_NONE;  // PF_NONE for a depth other than 8 and 16
};

// Pixel format of a grayscale or RGB picture.
int pixel_format_of(int mode, int channels, int depth) {
    if (depth != 8 && depth != 16) return PF_NONE;
    const bool wide = depth == 16;
    if (mode == kModeGrayscale || channels < 3) return wide ? PF_GRAY16 : PF_GRAY8;
    if (channels == 3) return wide ? PF_COLOR16 : PF_COLOR8;
    return wide ? PF_ALPHA16 : PF_ALPHA8;
}

// The 26-byte file header; false unless it is a version 1 grayscale or RGB
// picture with at least one channel and both sides within the limits.
bool read_header(FILE* f, psd_header& h) {
    unsigned char b[26];
    if (!read_exact(f, b, sizeof b)) return false;
    if (std::memcmp(b, "8BPS", 4) != 0 || be16(b + 4) != 1) return false;
    h.channels = be16(b + 12);
    h.height = be32(b + 14);
    h.width = be32(b + 18);
    h.depth = be16(b + 22);
    h.mode = be16(b + 24);
    if (h.channels == 0 || (h.mode != kModeGrayscale && h.mode != kModeRGB)) return false;
    if (h.width < 1 || h.height < 1 || h.width > std::uint32_t(kMaxImageSide) ||
        h.height > std::uint32_t(kMaxImageSide)) {
        return false;
    }
    h.format = pixel_format_of(h.mode, h.channels, h.depth);
    return h.format == PF_NONE || image_size_allowed(h.width, h.height, h.format);
}

// Decodes PackBits data into any number of output spans in turn; a run may
// continue from one span into the next.
class packbits_reader {
public:
    explicit packbits_reader(FILE* f) : f_(f) {}

    // Fills count bytes; false when the data ends first.
    bool fill(unsigned char* out, std::size_t count) {
        while (count > 0) {
            if (left_ == 0 && !next_run()) return false;
            const std::size_t n = std::min(left_, count);
            if (repeat_) {
                std::memset(out, value_, n);
            } else if (!read_exact(f_, out, n)) {
                return false;
            }
            out += n;
            count -= n;
            left_ -= n;
        }
        return true;
    }

    // Cuts a run that passes the end of a channel: the bytes of a literal run
    // that did not fit are skipped, so the next channel starts at a control byte.
    bool cut() {
        const std::size_t skip = repeat_ ? 0 : left_;
        left_ = 0;
        if (skip == 0) return true;
        const std::int64_t here = std::int64_t(::ftello(f_));
        return here >= 0 && stream_seek(f_, here + std::int64_t(skip));
    }

private:
    bool next_run() {
        for (;;) {
            const int control = std::getc(f_);
            if (control == EOF) return false;
            if (control == 128) continue;  // no operation
            if (control > 128) {
                const int value = std::getc(f_);
                if (value == EOF) return false;
                repeat_ = true;
                value_ = value;
                left_ = std::size_t(257 - control);
            } else {
                repeat_ = false;
                left_ = std::size_t(control) + 1;
            }
            return true;
        }
    }

    FILE* f_;
    bool repeat_ = false;
    int value_ = 0;
    std::size_t left_ = 0;
};

// Puts one row of a channel (samples as stored in the file: bytes, or
// big-endian 16-bit values) into its sample position of an image row.
void place_row(CkrImage& image, int y, int position, const unsigned char* in) {
    const int samples = image.GetChannels();
    if (image.GetBytesPerSample() == 1) {
        unsigned char* out = image.GetRows()[y] + position;
        for (int x = 0; x < image.width; ++x, out += samples) *out = in[x];
    } else {
        unsigned short* out = reinterpret_cast<unsigned short*>(image.GetRows()[y]) + position;
        for (int x = 0; x < image.width; ++x, out += samples) *out = be16(in + 2 * x);
    }
}

// Skips the colour mode data, the image resources and the layer and mask
// information: three sections, each a 32-bit length and that many bytes.
bool skip_sections(FILE* f, std::int64_t file_size) {
    for (int i = 0; i < 3; ++i) {
        unsigned char b[4];
        if (!read_exact(f, b, 4)) return false;
        const std::int64_t here = std::int64_t(::ftello(f));
        const std::int64_t next = here + std::int64_t(be32(b));
        if (here < 0 || next > file_size || !stream_seek(f, next)) return false;
    }
    return true;
}

}  // namespace

bool CkrLoaderPSD::IsFormatStream(FILE* f) {
    unsigned char b[4];
    return read_exact(f, b, 4) && std::memcmp(b, "8BPS", 4) == 0;
}

CkrImageHeader CkrLoaderPSD::ReadHeaderStream(FILE* f) {
    psd_header h;
    if (!read_header(f, h)) return CkrImageHeader();
    return CkrImageHeader(int(h.width), int(h.height), IFF_PSD, h.format);
}

CkrImage* CkrLoaderPSD::LoadStream(FILE* f, bool, int) {
    psd_header h;
    if (!read_header(f, h) || h.format == PF_NONE) return nullptr;
    const std::int64_t file_size = stream_size(f);
    if (file_size < 0 || !skip_sections(f, file_size)) return nullptr;
    unsigned char b[2];
    if (!read_exact(f, b, 2)) return nullptr;
    const int compression = be16(b);
    if (compression != 0 && compression != 1) return nullptr;

    const int width = int(h.width);
    const int height = int(h.height);
    // Channels read: one per sample of the image, in the file's order red,
    // green, blue, alpha; the image keeps blue, green, red, alpha.
    const int samples = pixel_format_channels(h.format);
    const int bytes = pixel_format_bytes_per_sample(h.format);
    static const int kGrayPosition[1] = {0};
    static const int kColourPosition[4] = {2, 1, 0, 3};
    const int* position = samples == 1 ? kGrayPosition : kColourPosition;

    const std::size_t row_bytes = std::size_t(width) * std::size_t(bytes);
    const std::int64_t plane_bytes = std::int64_t(row_bytes) * height;
    std::int64_t here = std::int64_t(::ftello(f));
    if (here < 0) return nullptr;

    if (compression == 1) {
        // The table of compressed row lengths (2 bytes per row of every
        // channel in the file) is not needed: runs are decoded in sequence.
        here += std::int64_t(height) * h.channels * 2;
        if (here > file_size || !stream_seek(f, here)) return nullptr;
        // Two bytes of PackBits give at most 128 bytes of pixels.
        const std::int64_t least = ((plane_bytes + 127) / 128) * 2 * samples;
        if (file_size - here < least) return nullptr;
    } else if (file_size - here < plane_bytes * samples) {
        return nullptr;
    }

    std::unique_ptr<CkrImage> image(CreateImage(h.format, width, height));
    if (!image) return nullptr;
    std::vector<unsigned char> row(row_bytes);
    packbits_reader packbits(f);
    for (int c = 0; c < samples; ++c) {
        for (int y = 0; y < height; ++y) {
            const bool read =
                compression == 1 ? packbits.fill(row.data(), row_bytes) : read_exact(f, row.data(), row_bytes);
            if (!read) return nullptr;
            place_row(*image, y, position[c], row.data());
        }
        if (compression == 1 && !packbits.cut()) return nullptr;
    }
    image->file_format = IFF_PSD;
    return image.release();
}
