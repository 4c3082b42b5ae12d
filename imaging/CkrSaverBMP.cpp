/*
 * Writes 8-bit images as Windows bitmaps: a 54-byte header, a 256-entry gray colour table for gray
 * images, then the pixel rows from the last to the first. Save creates the file through
 * write_picture_file and hands it to SaveStream, which checks the image again on its own.
 */
#include "imaging/CkrSaverBMP.h"

#include "imaging/imaging_io.h"

using namespace imaging;

bool CkrSaverBMP::Accepts(const CkrImage* image) {
    return image != nullptr && !image->IsEmpty() && image->GetBytesPerSample() == 1 &&
           pixel_format_channels(image->GetPixelFormat()) != 0;
}

bool CkrSaverBMP::Save(const CkrImage* image, const std::string& path) {
    if (!Accepts(image)) return false;
    return write_picture_file(path, [&](FILE* f) { return SaveStream(image, f); });
}

bool CkrSaverBMP::SaveStream(const CkrImage* image, FILE* f) {
    if (!Accepts(image) || f == nullptr) return false;
    const bool gray = image->GetChannels() == 1;
    const std::uint32_t bits = std::uint32_t(image->GetChannels() * 8);
    // Pixel data starts after the file and info headers, at byte 54, or at 1078 for gray with its
    // 1024-byte table.
    const std::uint32_t offset = gray ? 14 + 40 + 256 * 4 : 14 + 40;
    // Row size comes from the stride, e.g. stride 12 and height 2 give 24 bytes and a file size of
    // 78 for colour.
    const std::uint32_t data_size = std::uint32_t(image->GetStride()) * std::uint32_t(image->height);

    unsigned char header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    put_le32(header + 2, data_size + offset);
    put_le32(header + 10, offset);
    put_le32(header + 14, 40);
    put_le32(header + 18, std::uint32_t(image->width));
    put_le32(header + 22, std::uint32_t(image->height));  // positive: bottom-up
    put_le16(header + 26, 1);
    put_le16(header + 28, bits);
    put_le32(header + 34, data_size);
    // Compression at offset 30 stays zero; gray files declare all 256 table entries as used.
    put_le32(header + 46, gray ? 256 : 0);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) return false;

    if (gray) {
        unsigned char table[256 * 4];
        for (int i = 0; i < 256; ++i) {
            table[i * 4] = table[i * 4 + 1] = table[i * 4 + 2] = (unsigned char)i;
            table[i * 4 + 3] = 0;
        }
        if (std::fwrite(table, 1, sizeof table, f) != sizeof table) return false;
    }
    // The pixel memory already holds the rows bottom-up with the file's padding.
    for (int y = image->height - 1; y >= 0; --y) {
        if (std::fwrite(image->GetRows()[y], 1, std::size_t(image->GetStride()), f) !=
            std::size_t(image->GetStride())) {
            return false;
        }
    }
    // The flush makes buffered write errors show up in the result.
    return std::fflush(f) == 0 && !std::ferror(f);
}
