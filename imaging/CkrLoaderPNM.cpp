#include "imaging/CkrLoaderPNM.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"

using namespace imaging;

namespace {

// The next header number: whitespace (tab, line feed, carriage return,
// space) and "#" comments up to the end of their line are skipped, then a
// run of decimal digits is read and the one character after it consumed.
// -1 for any other character, the end of the file, or a number beyond INT_MAX.
std::int64_t read_number(FILE* f) {
    int c = std::getc(f);
    for (;;) {
        if (c == '#') {
            // The character that ends the comment is looked at like any other.
            do {
                c = std::getc(f);
            } while (c != '\n' && c != '\r' && c != EOF);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            c = std::getc(f);
            continue;
        }
        break;
    }
    if (c < '0' || c > '9') return -1;
    std::int64_t value = 0;
    bool too_large = false;
    while (c >= '0' && c <= '9') {
        if (!too_large) {
            value = value * 10 + (c - '0');
            too_large = value > INT_MAX;
        }
        c = std::getc(f);
    }
    return too_large ? -1 : value;
}

struct pnm_header {
    int channels = 0;  // 1 for P5, 3 for P6
    std::int64_t width = -1;
    std::int64_t height = -1;
    std::int64_t maximum = -1;
    int format = PF_NONE;
};

// The magic and the three numbers; false for another magic, a missing or
// oversized number, or a size beyond the image limits. The stream is left
// at the first byte of the pixels.
bool read_header(FILE* f, pnm_header& h) {
    unsigned char magic[2];
    if (!read_exact(f, magic, 2) || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6')) return false;
    h.channels = magic[1] == '5' ? 1 : 3;
    h.width = read_number(f);
    h.height = read_number(f);
    h.maximum = read_number(f);
    if (h.width < 1 || h.height < 1 || h.maximum < 0) return false;
    const bool wide = h.maximum >= 256;
    h.format = h.channels == 1 ? (wide ? PF_GRAY16 : PF_GRAY8) : (wide ? PF_COLOR16 : PF_COLOR8);
    return image_size_allowed(h.width, h.height, h.format);
}

}  // namespace

bool CkrLoaderPNM::IsFormatStream(FILE* f) {
    unsigned char b[2];
    return read_exact(f, b, 2) && b[0] == 'P' && (b[1] == '5' || b[1] == '6');
}

CkrImageHeader CkrLoaderPNM::ReadHeaderStream(FILE* f) {
    pnm_header h;
    if (!read_header(f, h)) return CkrImageHeader();
    return CkrImageHeader(int(h.width), int(h.height), IFF_PNM, h.format);
}

CkrImage* CkrLoaderPNM::LoadStream(FILE* f, bool, int) {
    pnm_header h;
    if (!read_header(f, h)) return nullptr;
    const int width = int(h.width);
    const int height = int(h.height);
    const int bytes = pixel_format_bytes_per_sample(h.format);
    const std::size_t row_bytes = std::size_t(width) * std::size_t(h.channels) * std::size_t(bytes);

    // The pixels must all be in the file before memory is taken for them.
    const std::int64_t start = std::int64_t(::ftello(f));
    const std::int64_t size = stream_size(f);
    if (start < 0 || size < 0 || size - start < std::int64_t(row_bytes) * height) return nullptr;

    std::unique_ptr<CkrImage> image(CreateImage(h.format, width, height));
    if (!image) return nullptr;
    std::vector<unsigned char> buffer(row_bytes);
    for (int y = 0; y < height; ++y) {
        if (!read_exact(f, buffer.data(), row_bytes)) return nullptr;
        unsigned char* row = image->GetRows()[y];
        if (bytes == 1) {
            unsigned char* out = row;
            std::copy(buffer.begin(), buffer.end(), out);
            if (h.channels == 3) {
                for (int x = 0; x < width; ++x) std::swap(out[x * 3], out[x * 3 + 2]);
            }
        } else {
            unsigned short* out = reinterpret_cast<unsigned short*>(row);
            const std::size_t samples = row_bytes / 2;
            for (std::size_t i = 0; i < samples; ++i) {
                out[i] = (unsigned short)((buffer[i * 2] << 8) | buffer[i * 2 + 1]);
            }
            if (h.channels == 3) {
                for (int x = 0; x < width; ++x) std::swap(out[x * 3], out[x * 3 + 2]);
            }
        }
    }
    image->file_format = IFF_PNM;
    return image.release();
}
