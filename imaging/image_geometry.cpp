// Operations of CkrImageT that move, cut or overwrite pixels without
// resampling: Paste, Crop, Transform, SwapRedBlue, Invert, FillRect.
// (FlipRows is shared by all classes: CkrImage.cpp.)
#include <cstring>
#include <utility>

#include "imaging/image_ops.h"

using namespace imaging;

template <typename P>
void CkrImageT<P>::Paste(const CkrImage* source, int x, int y) {
    // Bad input returns silently. That covers a null source, the source being this image, a format
    // mismatch or either image empty.
    if (source == nullptr || source == this || source->GetPixelFormat() != kPixelFormat || IsEmpty() ||
        source->IsEmpty()) {
        return;
    }
    clip_rect r;
    // Only the part that lands inside this image is copied. A 10 x 10 source pasted at x = -3
    // writes target columns 0 .. 6 from source columns 3 .. 9.
    if (!clip_to(x, y, source->width, source->height, width, height, r)) return;
    const std::size_t bytes = std::size_t(r.x1 - r.x0) * sizeof(P);
    unsigned char** from = source->GetRows();
    for (int ty = r.y0; ty < r.y1; ++ty) {
        // The source row is ty - y and the source column starts at r.x0 - x, which maps the
        // clipped target back into the source.
        const P* in = reinterpret_cast<const P*>(from[ty - y]) + (r.x0 - x);
        std::memcpy(Row(ty) + r.x0, in, bytes);
    }
}

template <typename P>
CkrImage* CkrImageT<P>::Crop(int x, int y, int w, int h) const {
    // The rectangle must lie wholly inside the image; nothing is clipped. The 64-bit sums keep x +
    // w from overflowing int.
    if (x < 0 || y < 0 || w < 0 || h < 0) return nullptr;
    if (std::int64_t(x) + w > width || std::int64_t(y) + h > height) return nullptr;
    // A zero width or height gives a 0 x 0 image rather than null, because new_image refuses sizes
    // below 1.
    if (w == 0 || h == 0) return new (std::nothrow) CkrImageT<P>(0, 0);
    CkrImageT<P>* out = new_image<P>(w, h);
    if (out == nullptr) return nullptr;
    for (int i = 0; i < h; ++i) std::memcpy(out->Row(i), Row(y + i) + x, std::size_t(w) * sizeof(P));
    return out;
}

template <typename P>
CkrImage* CkrImageT<P>::Transform(int code) const {
    // An empty image is cloned with its file_format whatever the code.
    if (IsEmpty()) {
        CkrImage* copy = Clone();
        if (copy != nullptr) copy->file_format = file_format;
        return copy;
    }
    const int W = width, H = height;
    const bool turn = code == IT_ROTATE_CW || code == IT_ROTATE_CCW;
    // Rotations swap the dimensions, so a 640 x 480 image becomes 480 x 640.
    CkrImageT<P>* out = turn ? new_image<P>(H, W) : new_image<P>(W, H);
    if (out == nullptr) return nullptr;
    out->file_format = file_format;
    const std::size_t row_bytes = std::size_t(W) * sizeof(P);
    switch (code) {
        case IT_ROTATE_CW:
        case IT_ROTATE_CCW: {
            // Tiles keep both the reads and the column-wise writes in cache.
            constexpr int kTile = 64;
            // Tiles at the right or bottom edge are cut short by min. With W = 100 the column
            // tiles are 0 .. 63 and 64 .. 99.
            for (int r0 = 0; r0 < H; r0 += kTile) {
                const int r1 = std::min(H, r0 + kTile);
                for (int c0 = 0; c0 < W; c0 += kTile) {
                    const int c1 = std::min(W, c0 + kTile);
                    for (int r = r0; r < r1; ++r) {
                        const P* in = Row(r);
                        if (code == IT_ROTATE_CW) {
                            // new (row c, column H - 1 - r) = source (row r, column c)
                            for (int c = c0; c < c1; ++c) out->Row(c)[H - 1 - r] = in[c];
                        } else {
                            // new (row W - 1 - c, column r) = source (row r, column c)
                            for (int c = c0; c < c1; ++c) out->Row(W - 1 - c)[r] = in[c];
                        }
                    }
                }
            }
            break;
        }
        case IT_ROTATE_180:
            for (int i = 0; i < H; ++i) {
                const P* in = Row(H - 1 - i);
                P* o = out->Row(i);
                // Output (i, j) takes source (H - 1 - i, W - 1 - j).
                for (int j = 0; j < W; ++j) o[j] = in[W - 1 - j];
            }
            break;
        case IT_MIRROR_LR:
            for (int i = 0; i < H; ++i) {
                const P* in = Row(i);
                P* o = out->Row(i);
                for (int j = 0; j < W; ++j) o[j] = in[W - 1 - j];
            }
            break;
        case IT_MIRROR_TB:
            for (int i = 0; i < H; ++i) std::memcpy(out->Row(i), Row(H - 1 - i), row_bytes);
            break;
        // Any other code copies the image unchanged.
        default:
            for (int i = 0; i < H; ++i) std::memcpy(out->Row(i), Row(i), row_bytes);
            break;
    }
    return out;
}

template <typename P>
void CkrImageT<P>::SwapRedBlue() {
    // Gray pixels have fewer than three channels and are left as they are. Alpha is not moved.
    if constexpr (kChannels >= 3) {
        for (int i = 0; i < height; ++i) {
            P* row = Row(i);
            for (int j = 0; j < width; ++j) std::swap(row[j].b, row[j].r);
        }
    }
}

template <typename P>
void CkrImageT<P>::Invert() {
    // Every sample is inverted, alpha included, against 255 or 65535. An 8-bit 200 becomes 55.
    constexpr sample_type kMax = sample_type(sample_max<sample_type>());
    const std::size_t samples = std::size_t(width) * kChannels;
    for (int i = 0; i < height; ++i) {
        sample_type* s = reinterpret_cast<sample_type*>(GetRows()[i]);
        for (std::size_t k = 0; k < samples; ++k) s[k] = sample_type(kMax - s[k]);
    }
}

template <typename P>
void CkrImageT<P>::FillRect(int x, int y, int w, int h, std::uint64_t colour) {
    if (IsEmpty()) return;
    clip_rect r;
    // FillRect clips the same way Paste does, so a width or height of 0 or less changes nothing.
    if (!clip_to(x, y, w, h, width, height, r)) return;
    P pixel;
    // The colour word is read from its low bits up as blue, green, red, then alpha, each taking
    // the sample's bit width. For 8 bits, 0x00FF8000 gives b 0, g 0x80, r 0xFF.
    colour_to_pixel(colour, pixel);
    P* first = Row(r.y0);
    // Only the first row is filled pixel by pixel; each later row copies that span with memcpy.
    for (int j = r.x0; j < r.x1; ++j) first[j] = pixel;
    const std::size_t bytes = std::size_t(r.x1 - r.x0) * sizeof(P);
    for (int i = r.y0 + 1; i < r.y1; ++i) std::memcpy(Row(i) + r.x0, first + r.x0, bytes);
}

// These members are defined in this file only, so each one needs a line here to be instantiated
// for every pixel class.
#define KR_GEOMETRY_MEMBERS(P)                                       \
    template void CkrImageT<P>::Paste(const CkrImage*, int, int);    \
    template CkrImage* CkrImageT<P>::Crop(int, int, int, int) const; \
    template CkrImage* CkrImageT<P>::Transform(int) const;           \
    template void CkrImageT<P>::SwapRedBlue();                       \
    template void CkrImageT<P>::Invert();                            \
    template void CkrImageT<P>::FillRect(int, int, int, int, std::uint64_t);

KR_FOR_EACH_PIXEL(KR_GEOMETRY_MEMBERS)
