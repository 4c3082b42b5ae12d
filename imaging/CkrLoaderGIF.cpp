/*
 * Reads the first frame of a GIF through giflib, with the stream fed in by read_proc. read_screen
 * checks the signature and takes the logical screen size. first_frame skips records up to the
 * first image descriptor and picks up the transparent index on the way. The frame is drawn onto a
 * canvas the size of the screen, grown to hold the frame and pre-filled with the background
 * colour. Transparent and out-of-map pixels leave that colour showing, and records after the first
 * frame are not read.
 */
#include "imaging/CkrLoaderGIF.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>

#include "imaging/CkrImageT.h"
#include "imaging/imaging_io.h"
#include "imaging/imaging_log.h"

using namespace imaging;

namespace {

int read_proc(GifFileType* gif, GifByteType* buffer, int count) {
    // fread's count is returned as the number of bytes read; a request of zero or less reads
    // nothing.
    if (count <= 0) return 0;
    return int(std::fread(buffer, 1, std::size_t(count), static_cast<FILE*>(gif->UserData)));
}

struct gif_closer {
    void operator()(GifFileType* gif) const {
        int error = 0;
        // DGifCloseFile also frees the handle; its error code is not used.
        if (gif != nullptr) DGifCloseFile(gif, &error);
    }
};
using unique_gif = std::unique_ptr<GifFileType, gif_closer>;

bool read_screen(FILE* f, int& width, int& height) {
    unsigned char b[10];
    if (!read_exact(f, b, sizeof b)) return false;
    // Six signature bytes, followed by the screen width and height as little-endian 16-bit values.
    if (std::memcmp(b, "GIF87a", 6) != 0 && std::memcmp(b, "GIF89a", 6) != 0) return false;
    width = le16(b + 6);
    height = le16(b + 8);
    return true;
}

// Reads up to the first frame's descriptor (into gif->Image), taking the
// transparent index of a graphics control extension on the way; false when
// the file has no frame or breaks off before it.
bool first_frame(GifFileType* gif, int& transparent) {
    transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        if (type == TERMINATE_RECORD_TYPE) return false;  // no frame at all
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
            // block[0] is the block length, bit 0 of the packed byte flags transparency and byte 4
            // holds the index; a later control extension before the frame replaces an earlier one.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent = (block[1] & 0x01) ? int(block[4]) : -1;
            }
            // The remaining sub-blocks are read to the end so that the next record type is read
            // from the right place.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    const GifImageDesc& frame = gif->Image;
    // Frames with a negative position or no pixels are refused.
    return frame.Left >= 0 && frame.Top >= 0 && frame.Width >= 1 && frame.Height >= 1;
}

// The picture a frame is drawn on: the logical screen, grown to hold the frame.
void canvas_size(const GifFileType* gif, std::int64_t& width, std::int64_t& height) {
    const GifImageDesc& frame = gif->Image;
    // Computed in 64 bits because Left + Width can pass the int range; a 1 x 1 screen with a
    // 100-pixel-wide frame at left 10 gives a width of 110.
    width = std::max<std::int64_t>(gif->SWidth, std::int64_t(frame.Left) + frame.Width);
    height = std::max<std::int64_t>(gif->SHeight, std::int64_t(frame.Top) + frame.Height);
}

}  // namespace

bool CkrLoaderGIF::IsFormatStream(FILE* f) {
    int width = 0, height = 0;
    return read_screen(f, width, height);
}

CkrImageHeader CkrLoaderGIF::ReadHeaderStream(FILE* f) {
    int width = 0, height = 0;
    if (!read_screen(f, width, height)) return CkrImageHeader();
    // Screens of at most 1 x 1 are taken as placeholders.
    if (width <= 1 && height <= 1) {
        // A placeholder screen size: the first frame's canvas tells the real
        // one, read from its descriptor without decoding a pixel.
        if (!stream_seek(f, 0)) return CkrImageHeader();
        // giflib parses from the stream's start, which was rewound above.
        int error = 0;
        unique_gif gif(DGifOpen(f, read_proc, &error));
        int transparent = -1;
        if (!gif || !first_frame(gif.get(), transparent)) return CkrImageHeader();
        std::int64_t canvas_width = 0, canvas_height = 0;
        canvas_size(gif.get(), canvas_width, canvas_height);
        // Checked in 64 bits before narrowing to int, so an oversized canvas cannot wrap.
        if (!image_size_allowed(canvas_width, canvas_height, PF_COLOR8)) return CkrImageHeader();
        width = int(canvas_width);
        height = int(canvas_height);
    }
    if (!image_size_allowed(width, height, PF_COLOR8)) return CkrImageHeader();
    return CkrImageHeader(width, height, IFF_GIF, PF_COLOR8);
}

CkrImage* CkrLoaderGIF::LoadStream(FILE* f, bool, int) {
    int error = 0;
    unique_gif gif(DGifOpen(f, read_proc, &error));
    if (!gif) return nullptr;

    int transparent = -1;
    if (!first_frame(gif.get(), transparent)) return nullptr;

    const GifImageDesc& frame = gif->Image;
    std::int64_t canvas_width = 0, canvas_height = 0;
    canvas_size(gif.get(), canvas_width, canvas_height);
    if (!image_size_allowed(canvas_width, canvas_height, PF_COLOR8)) return nullptr;
    std::unique_ptr<CkrImageColor8> image(
        static_cast<CkrImageColor8*>(CreateImage(PF_COLOR8, int(canvas_width), int(canvas_height))));
    if (!image) return nullptr;
    for (int y = 0; y < image->height; ++y) {
        CkrColorT<unsigned char>* row = image->Row(y);
        // The whole canvas starts as the background, which shows wherever the frame does not cover
        // it.
        std::fill(row, row + image->width, background);
    }

    // A frame's own colour map takes precedence over the global one; with neither, colours is 0
    // and every pixel stays background.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    const int colours = (map != nullptr && map->Colors != nullptr) ? map->ColorCount : 0;
    std::vector<GifPixelType> line(std::size_t(frame.Width));

    // Interlaced frames come in four passes: rows 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ...
    static const int pass_start[4] = {0, 4, 2, 1};
    static const int pass_step[4] = {8, 8, 4, 2};
    // A plain frame is a single pass with step 1; an interlaced one follows pass_start and
    // pass_step.
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? pass_start[pass] : 0;
        const int step = frame.Interlace ? pass_step[pass] : 1;
        for (int row = start; row < frame.Height; row += step) {
            // The cancel flag is checked once per decoded row; a cancel or a decode error drops
            // the partial image.
            if (DGifGetLine(gif.get(), line.data(), frame.Width) != GIF_OK || cancel) return nullptr;
            // The frame lies inside the canvas, because canvas_size grew the canvas to Left +
            // Width by Top + Height.
            CkrColorT<unsigned char>* out = image->Row(frame.Top + row) + frame.Left;
            for (int x = 0; x < frame.Width; ++x) {
                const int index = line[std::size_t(x)];
                // Indices at or above the map's size are skipped, so only entries inside the map
                // are read.
                if (index == transparent || index >= colours) continue;  // background shows
                out[x].r = map->Colors[index].Red;
                out[x].g = map->Colors[index].Green;
                out[x].b = map->Colors[index].Blue;
            }
        }
    }
    image->file_format = IFF_GIF;
    return image.release();
}
