/*
 * Reads the first directory of a TIFF picture through libtiff. examine checks its fields and picks
 * a pixel format, ReadHeaderStream reports that format and size, and LoadStream creates the image
 * and fills it row by row with TIFFReadScanline. Rows arrive in one of three ways: palette indices
 * looked up in the colour map, separate planes placed into their sample slots, or contiguous rows
 * read straight into the image and then reordered. Image memory keeps colour samples as blue,
 * green, red (then alpha), so every path reverses the file's red-first order. Gray pictures whose
 * photometric says white is zero are inverted once all rows are in.
 */
#include "imaging/CkrLoaderTIFF.h"

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"
#include "imaging/tiff_stream.h"

using namespace imaging;

namespace {

// Lets unique_tiff close the handle on every return path, the early ones included.
struct tiff_closer {
    void operator()(TIFF* t) const {
        if (t != nullptr) TIFFClose(t);
    }
};
using unique_tiff = std::unique_ptr<TIFF, tiff_closer>;

// Filled by examine and read by LoadStream; format stays PF_NONE unless examine accepts the
// picture.
struct tiff_layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = 0;
    int format = PF_NONE;
    // Palette pictures: the colour map and whether it holds 16-bit values.
    std::uint16_t* map_red = nullptr;
    std::uint16_t* map_green = nullptr;
    std::uint16_t* map_blue = nullptr;
    bool map16 = false;
};

// Reads the fields of the first directory and decides the pixel format;
// false for anything this loader does not read.
bool examine(TIFF* tif, tiff_layout& t) {
    // Width, height and photometric have no fallback, so a file without them is refused. Planar
    // configuration, depth and samples per pixel fall back to libtiff's defaults.
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) != 1) return false;
    if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height) != 1) return false;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) != 1) return false;
    // Photometric values 0 to 3 are kept (white-is-zero, black-is-zero, RGB, palette); any higher
    // value is refused.
    if (t.photometric > PHOTOMETRIC_PALETTE) return false;
    if (t.bits != 8 && t.bits != 16) return false;
    const bool wide = t.bits == 16;

    if (t.photometric == PHOTOMETRIC_PALETTE) {
        if (t.samples != 1) return false;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &t.map_red, &t.map_green, &t.map_blue) != 1) return false;
        if (t.map_red == nullptr || t.map_green == nullptr || t.map_blue == nullptr) return false;
        // An 8-bit palette has 256 entries and a 16-bit one 65536. Any entry above 255 marks the
        // map as holding 16-bit values, and the scan stops at the first such entry.
        const std::uint32_t entries = 1u << t.bits;
        for (std::uint32_t i = 0; i + 1 < entries && !t.map16; ++i) {
            if (t.map_red[i] > 255 || t.map_green[i] > 255 || t.map_blue[i] > 255) t.map16 = true;
        }
        // The map's values pick the output depth, not the index width: 16-bit indices into a map
        // whose values are at most 255 still give 8-bit colour.
        t.format = t.map16 ? PF_COLOR16 : PF_COLOR8;
    } else {
        // Samples per pixel alone choose gray, colour or colour with alpha; 2 samples, or more
        // than 4, are refused.
        switch (t.samples) {
            case 1:
                t.format = wide ? PF_GRAY16 : PF_GRAY8;
                break;
            case 3:
                t.format = wide ? PF_COLOR16 : PF_COLOR8;
                break;
            case 4:
                t.format = wide ? PF_ALPHA16 : PF_ALPHA8;
                break;
            default:
                return false;
        }
    }
    if (t.planar != PLANARCONFIG_CONTIG && t.planar != PLANARCONFIG_SEPARATE) return false;
    // The size check comes last, so an oversized picture is refused before LoadStream allocates
    // anything.
    return image_size_allowed(std::int64_t(t.width), std::int64_t(t.height), t.format);
}

// Turns red-first rows read straight from the file into the blue-first order the image keeps;
// alpha, when present, stays at the fourth sample.
template <typename S>
void swap_red_blue(CkrImage& image, int channels) {
    for (int y = 0; y < image.height; ++y) {
        S* p = reinterpret_cast<S*>(image.GetRows()[y]);
        for (int x = 0; x < image.width; ++x, p += channels) std::swap(p[0], p[2]);
    }
}

// Turns white-is-zero gray into black-is-zero by flipping every bit of each sample, e.g. 8-bit 0
// becomes 255 and 16-bit 0x0100 becomes 0xFEFF.
template <typename S>
void invert(CkrImage& image) {
    for (int y = 0; y < image.height; ++y) {
        S* p = reinterpret_cast<S*>(image.GetRows()[y]);
        for (int x = 0; x < image.width; ++x) p[x] = S(~p[x]);
    }
}

// One plane of a separate-planes picture into its sample position.
template <typename S>
void place_plane(CkrImage& image, int y, const unsigned char* buffer, int plane, int channels) {
    // File plane 0 is red, so it lands at sample 2; plane 3, alpha, stays at sample 3.
    static const int position[4] = {2, 1, 0, 3};  // red, green, blue, alpha
    const S* in = reinterpret_cast<const S*>(buffer);
    S* out = reinterpret_cast<S*>(image.GetRows()[y]) + position[plane];
    for (int x = 0; x < image.width; ++x, out += channels) *out = in[x];
}

// Looks up each index of a palette row and writes blue, green, red; for an 8-bit result the map
// values, all at most 255, are masked to a byte.
template <typename S, typename Index>
void map_palette(CkrImage& image, int y, const unsigned char* buffer, const tiff_layout& t) {
    const Index* in = reinterpret_cast<const Index*>(buffer);
    S* out = reinterpret_cast<S*>(image.GetRows()[y]);
    for (int x = 0; x < image.width; ++x, out += 3) {
        const Index i = in[x];  // the map has 2^bits entries: every index is inside it
        if (sizeof(S) == 1) {
            out[0] = S(t.map_blue[i] & 0xFF);
            out[1] = S(t.map_green[i] & 0xFF);
            out[2] = S(t.map_red[i] & 0xFF);
        } else {
            out[0] = S(t.map_blue[i]);
            out[1] = S(t.map_green[i]);
            out[2] = S(t.map_red[i]);
        }
    }
}

}  // namespace

// Only the byte-order mark is checked: 'II' for little-endian files, 'MM' for big-endian ones.
bool CkrLoaderTIFF::IsFormatStream(FILE* f) {
    unsigned char b[2];
    return read_exact(f, b, 2) && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'));
}

// Tiled pictures pass here with their size and format, though LoadStream gives null for them.
CkrImageHeader CkrLoaderTIFF::ReadHeaderStream(FILE* f) {
    unique_tiff tif(open_tiff_stream(f));
    tiff_layout t;
    if (!tif || !examine(tif.get(), t)) return CkrImageHeader();
    return CkrImageHeader(int(t.width), int(t.height), IFF_TIFF, t.format);
}

CkrImage* CkrLoaderTIFF::LoadStream(FILE* f, bool, int) {
    unique_tiff tif(open_tiff_stream(f));
    tiff_layout t;
    // Scanline reads do not serve tiled pictures, so they are refused before any pixel memory is
    // allocated.
    if (!tif || !examine(tif.get(), t) || TIFFIsTiled(tif.get())) return nullptr;
    std::unique_ptr<CkrImage> image(CreateImage(t.format, int(t.width), int(t.height)));
    if (!image) return nullptr;

    const bool palette = t.photometric == PHOTOMETRIC_PALETTE;
    const bool separate = t.planar == PLANARCONFIG_SEPARATE && t.samples > 1;
    const int bytes = t.bits / 8;
    // The expected row length is width times bytes per sample times samples, with one sample per
    // row when planes are separate. For example, 100 pixels of 16-bit contiguous RGB give 600
    // bytes.
    const std::uint64_t line = std::uint64_t(t.width) * bytes * (separate ? 1 : t.samples);
    // libtiff's own row size must match exactly: contiguous rows are read straight into image
    // rows, and the other paths index the buffer by width.
    if (std::uint64_t(TIFFScanlineSize64(tif.get())) != line) return nullptr;
    std::vector<unsigned char> buffer(line);
    const int height = image->height;
    const int channels = image->GetChannels();

    if (palette) {
        for (int y = 0; y < height; ++y) {
            // A failed read or a set cancel flag ends the load with null, and unique_ptr frees the
            // partly filled image.
            if (TIFFReadScanline(tif.get(), buffer.data(), std::uint32_t(y), 0) < 0 || cancel) return nullptr;
            if (t.map16) {
                if (bytes == 1)
                    map_palette<std::uint16_t, std::uint8_t>(*image, y, buffer.data(), t);
                else
                    map_palette<std::uint16_t, std::uint16_t>(*image, y, buffer.data(), t);
            } else {
                if (bytes == 1)
                    map_palette<std::uint8_t, std::uint8_t>(*image, y, buffer.data(), t);
                else
                    map_palette<std::uint8_t, std::uint16_t>(*image, y, buffer.data(), t);
            }
        }
    } else if (separate) {
        // Planes form the outer loop, with every row of one plane read before the next, in the
        // order separate-plane strips are stored.
        for (int plane = 0; plane < t.samples; ++plane) {
            for (int y = 0; y < height; ++y) {
                if (TIFFReadScanline(tif.get(), buffer.data(), std::uint32_t(y), std::uint16_t(plane)) < 0 || cancel) {
                    return nullptr;
                }
                if (bytes == 1)
                    place_plane<std::uint8_t>(*image, y, buffer.data(), plane, channels);
                else
                    place_plane<std::uint16_t>(*image, y, buffer.data(), plane, channels);
            }
        }
    } else {
        // Contiguous rows go straight into the image rows (line <= stride).
        for (int y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif.get(), image->GetRows()[y], std::uint32_t(y), 0) < 0 || cancel) return nullptr;
        }
        // Only colour rows are reordered; gray rows are already in image order.
        if (channels >= 3) {
            if (bytes == 1)
                swap_red_blue<std::uint8_t>(*image, channels);
            else
                swap_red_blue<std::uint16_t>(*image, channels);
        }
    }
    // Only one-channel images are inverted; palette output always has three channels, so it never
    // is.
    if (t.photometric == PHOTOMETRIC_MINISWHITE && channels == 1) {
        if (bytes == 1)
            invert<std::uint8_t>(*image);
        else
            invert<std::uint16_t>(*image);
    }
    image->file_format = IFF_TIFF;
    return image.release();
}
