/*
 * Defines the six concrete image classes' constructors and Clone, along with the factory and
 * conversion functions over them. Conversion runs row by row. The converting constructor picks the
 * source pixel type from the source's pixel format, and convert_rows reinterprets each source row
 * as that type. An overloaded put then writes each target pixel through the red, green, blue and
 * alpha readers and the depth rule. Memory failure is detected after construction as an empty
 * image, which the factories delete and report as null.
 */
#include "imaging/CkrImageT.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Full-scale value of a sample: 255 for one byte, 65535 for two.
template <typename S>
constexpr std::uint32_t max_sample() {
    return sizeof(S) == 1 ? 255u : 65535u;
}

// A sample of type From as a sample of type To (widen s * 257, narrow s >> 8).
template <typename To, typename From>
inline To depth(From s) {
    // Worked values: widening 255 gives 255 * 257 = 65535 and 128 gives 32896; narrowing 0x1234
    // gives 0x12.
    if (sizeof(To) == sizeof(From)) return To(s);
    if (sizeof(To) > sizeof(From)) return To(std::uint32_t(s) * 257u);
    return To(std::uint32_t(s) >> 8);
}

inline std::uint32_t gray8(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // The weights sum to 32769 and the added 16384 rounds to nearest; white stays white, since 255
    // * 32769 + 16384 = 8372479 and 8372479 >> 15 = 255.
    return (9798u * r + 19235u * g + 3736u * b + 16384u) >> 15;
}

inline std::uint32_t gray16(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // The clamp is needed because the weights sum past 32768: white 65535 gives (2147516415 +
    // 16384) >> 15 = 65537, clamped to 65535. The sum still fits in 32 bits.
    return std::min<std::uint32_t>(65535u, (9798u * r + 19235u * g + 3736u * b + 16384u) >> 15);
}

// Reading any source pixel as colour (and alpha) in its own depth.
template <typename S>
inline S red(const CkrGrayT<S>& p) {
    // A gray pixel reads as the same value in all three colour channels, which is how gray becomes
    // colour.
    return p.y;
}
template <typename S>
inline S green(const CkrGrayT<S>& p) {
    return p.y;
}
template <typename S>
inline S blue(const CkrGrayT<S>& p) {
    return p.y;
}
template <typename S>
inline S red(const CkrColorT<S>& p) {
    return p.r;
}
template <typename S>
inline S green(const CkrColorT<S>& p) {
    return p.g;
}
template <typename S>
inline S blue(const CkrColorT<S>& p) {
    return p.b;
}
template <typename S>
inline S red(const CkrAlphaT<S>& p) {
    return p.r;
}
template <typename S>
inline S green(const CkrAlphaT<S>& p) {
    return p.g;
}
template <typename S>
inline S blue(const CkrAlphaT<S>& p) {
    return p.b;
}
template <typename S>
inline S alpha(const CkrGrayT<S>&) {
    // Sources without alpha read as fully opaque in their own depth, 255 or 65535.
    return S(max_sample<S>());
}
template <typename S>
inline S alpha(const CkrColorT<S>&) {
    return S(max_sample<S>());
}
template <typename S>
inline S alpha(const CkrAlphaT<S>& p) {
    return p.a;
}

// Writing one target pixel from a source pixel.
template <typename D, typename Q>
inline void put(CkrGrayT<D>& out, const Q& in) {
    using S = typename Q::sample_type;
    // Gray to gray only changes depth; no weighting is applied.
    if (Q::channels == 1) {
        out.y = depth<D>(red(in));
    } else if (sizeof(D) == 1 && sizeof(S) == 1) {
        out.y = D(gray8(red(in), green(in), blue(in)));
    } else {
        // Any other depth mix is weighted in 16 bits after widening, then narrowed for an 8-bit
        // target, which takes the high byte of Y16.
        const std::uint32_t y =
            gray16(depth<unsigned short>(red(in)), depth<unsigned short>(green(in)), depth<unsigned short>(blue(in)));
        out.y = depth<D>(static_cast<unsigned short>(y));
    }
}

template <typename D, typename Q>
inline void put(CkrColorT<D>& out, const Q& in) {
    out.r = depth<D>(red(in));
    out.g = depth<D>(green(in));
    out.b = depth<D>(blue(in));
}

template <typename D, typename Q>
inline void put(CkrAlphaT<D>& out, const Q& in) {
    out.r = depth<D>(red(in));
    out.g = depth<D>(green(in));
    out.b = depth<D>(blue(in));
    // Only this overload writes alpha; the gray and colour overloads drop the source's alpha.
    out.a = depth<D>(alpha(in));
}

template <typename P, typename Q>
void convert_rows(const CkrImageT<P>& target, const CkrImage& source) {
    unsigned char** from = source.GetRows();
    for (int y = 0; y < target.height; ++y) {
        // Rows are reinterpreted as Q, so Q must match the source's pixel format, as the switch in
        // the converting constructor chooses it; both images have the same width and height.
        const Q* in = reinterpret_cast<const Q*>(from[y]);
        P* out = target.Row(y);
        for (int x = 0; x < target.width; ++x) put(out[x], in[x]);
    }
}

}  // namespace

template <typename P>
CkrImageT<P>::CkrImageT(int width, int height, bool /*clear*/) : CkrImage(width, height, kChannels, kBytesPerSample) {
    // The base constructor is given only channels and sample size, so the format is stored after
    // it.
    pixel_format = kPixelFormat;
}

template <typename P>
CkrImageT<P>::CkrImageT(const CkrImageT& other) : CkrImage(other.width, other.height, kChannels, kBytesPerSample) {
    pixel_format = kPixelFormat;
    // An empty image here means its memory could not be had; the copy is then left empty rather
    // than written.
    if (!IsEmpty() && !other.IsEmpty()) {
        std::memcpy(GetBits(), other.GetBits(), std::size_t(GetStride()) * std::size_t(height));
    }
}

template <typename P>
CkrImageT<P>::CkrImageT(const CkrImage& source) : CkrImage(source.width, source.height, kChannels, kBytesPerSample) {
    pixel_format = kPixelFormat;
    if (IsEmpty() || source.IsEmpty()) return;
    // For any other source format, the target's pixels are left as allocated.
    switch (source.GetPixelFormat()) {
        case PF_GRAY8:
            convert_rows<P, CkrGrayT<unsigned char>>(*this, source);
            break;
        case PF_GRAY16:
            convert_rows<P, CkrGrayT<unsigned short>>(*this, source);
            break;
        case PF_COLOR8:
            convert_rows<P, CkrColorT<unsigned char>>(*this, source);
            break;
        case PF_COLOR16:
            convert_rows<P, CkrColorT<unsigned short>>(*this, source);
            break;
        case PF_ALPHA8:
            convert_rows<P, CkrAlphaT<unsigned char>>(*this, source);
            break;
        case PF_ALPHA16:
            convert_rows<P, CkrAlphaT<unsigned short>>(*this, source);
            break;
        default:
            break;
    }
}

template <typename P>
CkrImage* CkrImageT<P>::Clone() const {
    auto* copy = new (std::nothrow) CkrImageT<P>(*this);
    // Construction through nothrow new cannot report a failed pixel allocation, so an empty copy
    // of a non-empty image is taken as that failure and discarded.
    if (copy != nullptr && copy->IsEmpty() && !IsEmpty()) {  // no memory for the copy
        delete copy;
        return nullptr;
    }
    return copy;
}

// Explicit instantiations matching the extern declarations, so other files link against these six
// classes.
template class CkrImageT<CkrGrayT<unsigned char>>;
template class CkrImageT<CkrGrayT<unsigned short>>;
template class CkrImageT<CkrColorT<unsigned char>>;
template class CkrImageT<CkrColorT<unsigned short>>;
template class CkrImageT<CkrAlphaT<unsigned char>>;
template class CkrImageT<CkrAlphaT<unsigned short>>;

namespace {

// Keeps an image only when it got its memory.
CkrImage* keep_if_sized(CkrImage* image) {
    // CreateImage has already checked the size, so an empty image here means its pixels got no
    // memory.
    if (image != nullptr && image->IsEmpty()) {
        delete image;
        return nullptr;
    }
    return image;
}

}  // namespace

CkrImage* CreateImage(int format, int width, int height) {
    // Sizes below 1 or beyond the limits are refused before any allocation.
    if (!image_size_allowed(width, height, format)) return nullptr;
    CkrImage* image = nullptr;
    switch (format) {
        case PF_GRAY8:
            image = new (std::nothrow) CkrImageGray8(width, height);
            break;
        case PF_GRAY16:
            image = new (std::nothrow) CkrImageGray16(width, height);
            break;
        case PF_COLOR8:
            image = new (std::nothrow) CkrImageColor8(width, height);
            break;
        case PF_COLOR16:
            image = new (std::nothrow) CkrImageColor16(width, height);
            break;
        case PF_ALPHA8:
            image = new (std::nothrow) CkrImageAlpha8(width, height);
            break;
        case PF_ALPHA16:
            image = new (std::nothrow) CkrImageAlpha16(width, height);
            break;
        default:
            return nullptr;
    }
    return keep_if_sized(image);
}

CkrImage* CreateConvertedImage(const CkrImage& source, int format) {
    CkrImage* image = nullptr;
    switch (format) {
        case PF_GRAY8:
            image = new (std::nothrow) CkrImageGray8(source);
            break;
        case PF_GRAY16:
            image = new (std::nothrow) CkrImageGray16(source);
            break;
        case PF_COLOR8:
            image = new (std::nothrow) CkrImageColor8(source);
            break;
        case PF_COLOR16:
            image = new (std::nothrow) CkrImageColor16(source);
            break;
        case PF_ALPHA8:
            image = new (std::nothrow) CkrImageAlpha8(source);
            break;
        case PF_ALPHA16:
            image = new (std::nothrow) CkrImageAlpha16(source);
            break;
        default:
            return nullptr;
    }
    // An empty source converts to an empty image; a sized one must get memory.
    if (image != nullptr && image->IsEmpty() && !source.IsEmpty()) {
        delete image;
        return nullptr;
    }
    return image;
}

bool ConvertImage(CkrImage** image, int format) {
    if (image == nullptr || *image == nullptr) return false;
    // An out-of-range format counts as success with nothing done, as does a format the image
    // already has.
    if (format < PF_GRAY8 || format > PF_ALPHA16 || (*image)->GetPixelFormat() == format) return true;
    CkrImage* converted = CreateConvertedImage(**image, format);
    if (converted == nullptr) return false;
    // The old image is deleted only once the converted copy exists, so on failure the caller still
    // holds the original.
    delete *image;
    *image = converted;
    return true;
}
