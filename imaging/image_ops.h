#pragma once
// Helpers shared by the pixel operations of CkrImageT (internal to the
// library): new images that are either sized with memory or nothing, sample
// limits, and rectangle clipping.
#include <algorithm>
#include <cstdint>
#include <new>

#include "imaging/CkrImageT.h"

namespace imaging {

template <typename S>
constexpr std::uint32_t sample_max() {
    return sizeof(S) == 1 ? 255u : 65535u;
}

// A new zero-filled image of class P, or null when the size is below 1, beyond
// the limits or memory cannot be had.
template <typename P>
CkrImageT<P>* new_image(std::int64_t width, std::int64_t height) {
    if (!image_size_allowed(width, height, CkrImageT<P>::kPixelFormat)) return nullptr;
    auto* image = new (std::nothrow) CkrImageT<P>(int(width), int(height));
    if (image != nullptr && image->IsEmpty()) {
        delete image;
        return nullptr;
    }
    return image;
}

// A pixel of type P from the colour word of FillRect (CkrImage.h).
template <typename S>
inline void colour_to_pixel(std::uint64_t c, CkrGrayT<S>& p) {
    p.y = S(c & sample_max<S>());
}
template <typename S>
inline void colour_to_pixel(std::uint64_t c, CkrColorT<S>& p) {
    constexpr int bits = int(sizeof(S)) * 8;
    p.b = S(c & sample_max<S>());
    p.g = S((c >> bits) & sample_max<S>());
    p.r = S((c >> (2 * bits)) & sample_max<S>());
}
template <typename S>
inline void colour_to_pixel(std::uint64_t c, CkrAlphaT<S>& p) {
    constexpr int bits = int(sizeof(S)) * 8;
    p.b = S(c & sample_max<S>());
    p.g = S((c >> bits) & sample_max<S>());
    p.r = S((c >> (2 * bits)) & sample_max<S>());
    p.a = S((c >> (3 * bits)) & sample_max<S>());
}

// A rectangle clipped to 0 .. width x 0 .. height in 64-bit arithmetic; false
// when nothing is left of it.
struct clip_rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // columns x0 .. x1 - 1, rows y0 .. y1 - 1
};
inline bool clip_to(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int width, int height,
                    clip_rect& out) {
    if (w <= 0 || h <= 0) return false;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + w, width), y1 = std::min<std::int64_t>(y + h, height);
    if (x0 >= x1 || y0 >= y1) return false;
    out.x0 = int(x0);
    out.y0 = int(y0);
    out.x1 = int(x1);
    out.y1 = int(y1);
    return true;
}

}  // namespace imaging

// Explicit instantiation of members defined outside CkrImageT.cpp, for the six
// pixel classes: KR_FOR_EACH_PIXEL(MACRO) expands MACRO(P) for each.
#define KR_FOR_EACH_PIXEL(M)     \
    M(CkrGrayT<unsigned char>)   \
    M(CkrGrayT<unsigned short>)  \
    M(CkrColorT<unsigned char>)  \
    M(CkrColorT<unsigned short>) \
    M(CkrAlphaT<unsigned char>)  \
    M(CkrAlphaT<unsigned short>)
