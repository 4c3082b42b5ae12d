#pragma once
// Shared types of the imaging library: the pixel and file format numbers, the
// pixel structures and the size limit every image is held to.
//
// Pictures come from users' shares, downloads and embedded covers, so any size
// read from a file is hostile until checked. Every image is created through
// the same limit (kMaxImageSide per side, kMaxImageBytes of pixel memory),
// all size arithmetic is done in 64 bits, and nothing is allocated for a
// picture that exceeds it.
#include <cstddef>
#include <cstdint>

// The pixel formats of CkrImage (see CkrImageT.h for the classes).
enum pixel_format : int {
    PF_NONE = 0,
    PF_GRAY8 = 1,
    PF_GRAY16 = 2,
    PF_COLOR8 = 3,
    PF_COLOR16 = 4,
    PF_ALPHA8 = 5,
    PF_ALPHA16 = 6,
};

// The file format a picture was read from or is to be written in.
enum image_file_format : int {
    IFF_UNKNOWN = 0,
    IFF_BMP = 1,
    IFF_JPEG = 2,
    IFF_PNG = 3,
    IFF_TIFF = 4,
    IFF_GIF = 5,
    IFF_RAW = 6,
    IFF_PNM = 7,
    IFF_PSD = 8,
};

// Rotations and mirrors of CkrImage::Transform. EXIF orientations map to them
// as 6 -> 1, 8 -> 2, 3 -> 3, 2 -> 4, 4 -> 5.
enum image_transform : int {
    IT_NONE = 0,
    IT_ROTATE_CW = 1,   // 90 degrees clockwise
    IT_ROTATE_CCW = 2,  // 90 degrees counter-clockwise
    IT_ROTATE_180 = 3,
    IT_MIRROR_LR = 4,  // left-right
    IT_MIRROR_TB = 5,  // top-bottom
};

// Filters of CkrImage::Resize, ResizeToFit and Scale: 0-2 are the sampled
// draws, 3-9 run the separable filtered resampler with that kernel.
enum resample_filter : int {
    RF_NEAREST = 0,
    RF_BILINEAR = 1,
    RF_BICUBIC = 2,
    RF_HERMITE = 3,
    RF_BOX = 4,
    RF_TRIANGLE = 5,
    RF_BELL = 6,
    RF_BSPLINE = 7,
    RF_LANCZOS3 = 8,
    RF_MITCHELL = 9,
};

// How ResizeImage fits a picture into a box.
enum resize_mode : int {
    RM_FIT = 0,    // inside the box, aspect kept; one side may be shorter
    RM_ZOOM = 1,   // fill the box, aspect kept, the overflow cut off centred
    RM_FRAME = 2,  // fit, then centred on a black canvas of the box's size
};

// Largest width or height of any image.
constexpr int kMaxImageSide = 65535;
// Largest pixel memory (stride x height) of any image: 1 GiB.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t(1) << 30;

// Pixel structures: samples packed without padding, in the order of Windows
// bitmaps (blue, green, red, alpha). 16-bit samples are in machine order
// (little-endian on every platform we build for). Alpha 0 is transparent.
template <typename S>
struct CkrGrayT {
    using sample_type = S;
    static constexpr int channels = 1;
    S y;
};

template <typename S>
struct CkrColorT {
    using sample_type = S;
    static constexpr int channels = 3;
    S b, g, r;
};

template <typename S>
struct CkrAlphaT {
    using sample_type = S;
    static constexpr int channels = 4;
    S b, g, r, a;
};

static_assert(sizeof(CkrColorT<unsigned char>) == 3, "packed colour pixel");
static_assert(sizeof(CkrColorT<unsigned short>) == 6, "packed colour pixel");
static_assert(sizeof(CkrAlphaT<unsigned short>) == 8, "packed alpha pixel");

// Bytes of one row for a width, channel count and bytes per sample: rows are
// padded to a multiple of 4 bytes. 0 when the width is out of range.
inline std::uint64_t image_stride(std::int64_t width, int channels, int bytes_per_sample) {
    if (width < 1 || width > kMaxImageSide) return 0;
    std::uint64_t row = std::uint64_t(width) * std::uint64_t(channels) * std::uint64_t(bytes_per_sample);
    return (row + 3) & ~std::uint64_t(3);
}

// Channels and bytes per sample of a pixel format (0 for an unknown one).
inline int pixel_format_channels(int format) {
    switch (format) {
        case PF_GRAY8:
        case PF_GRAY16:
            return 1;
        case PF_COLOR8:
        case PF_COLOR16:
            return 3;
        case PF_ALPHA8:
        case PF_ALPHA16:
            return 4;
        default:
            return 0;
    }
}
inline int pixel_format_bytes_per_sample(int format) {
    switch (format) {
        case PF_GRAY8:
        case PF_COLOR8:
        case PF_ALPHA8:
            return 1;
        case PF_GRAY16:
        case PF_COLOR16:
        case PF_ALPHA16:
            return 2;
        default:
            return 0;
    }
}

// True when an image of this size and pixel format stays within the limits.
inline bool image_size_allowed(std::int64_t width, std::int64_t height, int format) {
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return false;
    int channels = pixel_format_channels(format);
    if (channels == 0) return false;
    std::uint64_t stride = image_stride(width, channels, pixel_format_bytes_per_sample(format));
    return stride * std::uint64_t(height) <= kMaxImageBytes;
}
