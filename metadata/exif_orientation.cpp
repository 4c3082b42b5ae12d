/*
 * Reads at most the first 64 KB of a file into one buffer and finds the orientation in it. A file
 * that starts with a TIFF byte-order mark is scanned as a TIFF block directly. A JPEG is checked
 * for the EXIF marker at one of two fixed segment positions, and its TIFF block is cut to the
 * segment's end. Both paths end in orientation_in_tiff, which walks the entries of the first
 * directory looking for tag 274.
 */
#include "metadata/exif_orientation.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "metadata/CExifData.h"
#include "metadata/exif_source.h"

namespace {

constexpr std::size_t kLookAhead = 65536;

uint32_t get(const unsigned char* p, int bytes, bool le) { return CExifData::Decode(p, bytes, le); }

// Tag 274 of IFD0 of the TIFF block [tiff, tiff + length).
bool orientation_in_tiff(const unsigned char* tiff, std::size_t length, int& value) {
    if (length < 8) return false;
    bool le;
    if (tiff[0] == 'I' && tiff[1] == 'I') {
        le = true;
    } else if (tiff[0] == 'M' && tiff[1] == 'M') {
        le = false;
    } else {
        return false;
    }
    const uint32_t magic = get(tiff + 2, 2, le);
    if (magic != 42 && magic != 0x4F52 && magic != 0x5352) return false;
    const uint64_t ifd0 = get(tiff + 4, 4, le);
    // ifd0 is 64-bit, so a huge stored offset cannot wrap past this check on the two count bytes.
    if (ifd0 + 2 > length) return false;
    const uint32_t count = get(tiff + ifd0, 2, le);
    if (count == 0) return false;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = ifd0 + 2 + i * 12;
        // An entry count that runs past the buffer just stops the scan; the entries read so far
        // are still used.
        if (at + 12 > length) break;
        if (get(tiff + at, 2, le) != 274) continue;
        const uint32_t orientation = get(tiff + at + 8, 2, le);
        // The first tag 274 decides the result: a value outside 1..8 gives false rather than a
        // search for another entry.
        if ((orientation >> 8) != 0 || orientation < 1 || orientation > 8) return false;
        value = static_cast<int>(orientation);
        return true;
    }
    return false;
}

}  // namespace

bool exif_orientation(const std::string& path, int& value) {
    exif_source source;
    if (!source.open(path)) return false;
    const std::size_t size = source.size() < kLookAhead ? static_cast<std::size_t>(source.size()) : kLookAhead;
    std::vector<unsigned char> buffer(size);
    if (size < 2 || !source.read(0, buffer.data(), size)) return false;
    const unsigned char* b = buffer.data();

    if ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) return orientation_in_tiff(b, size, value);
    if (b[0] != 0xFF || b[1] != 0xD8) return false;

    // The EXIF block is the first segment, or the second after a standard
    // 16-byte JFIF block (which ends at byte 20).
    std::size_t segment = 2;
    // The JFIF test reads bytes 6..10, hence the size of at least 11.
    if (size >= 11 && std::memcmp(b + 6, "JFIF\0", 5) == 0) segment = 20;
    if (segment + 10 > size || std::memcmp(b + segment + 4, "Exif\0\0", 6) != 0) return false;
    // The segment length is always big-endian. For example, segment 2 with length 0x1000 gives end
    // 4098, and the TIFF block starts at 12.
    const std::size_t end = segment + 2 + get(b + segment + 2, 2, false);
    const std::size_t tiff = segment + 10;
    // A segment longer than the bytes read is cut to the buffer, so orientation_in_tiff never
    // reads past it.
    const std::size_t limit = end < size ? end : size;
    if (limit <= tiff) return false;
    return orientation_in_tiff(b + tiff, limit - tiff, value);
}

int exif_orientation_to_transform(int orientation) {
    switch (orientation) {
        case 2:
            return 4;
        case 3:
            return 3;
        case 4:
            return 5;
        case 6:
            return 1;
        case 8:
            return 2;
        default:
            return 0;
    }
}
