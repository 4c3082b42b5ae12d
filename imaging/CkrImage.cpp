/*
 * Implements the format-independent parts of CkrImage: allocating the zero-filled pixel block and
 * its top-down row table, freeing them, flipping rows, and turning Draw, ResizeToFit and Scale
 * into calls of the pixel class's own Draw*, Resize and Clone. Save passes the image to the saver
 * that matches file_format. Float coordinates and sizes go through to_int and side_or_zero first,
 * so NaN or huge values never reach integer arithmetic.
 */
#include "imaging/CkrImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/CkrSaverBMP.h"
#include "imaging/CkrSaverJPEG.h"
#include "imaging/CkrSaverPNG.h"
#include "imaging/CkrSaverTIFF.h"

CkrImage::CkrImage(int width, int height, int channels, int bytes_per_sample) {
    file_format = IFF_UNKNOWN;
    const std::uint64_t stride = image_stride(width, channels, bytes_per_sample);
    // The size is checked in 64 bits before anything is allocated, so a product too large for int
    // or size_t leaves the image empty instead of wrapping.
    if (width < 1 || height < 1 || height > kMaxImageSide || stride == 0 ||
        stride * std::uint64_t(height) > kMaxImageBytes) {
        return;  // empty image
    }
    // One spare pixel after the block, as bitmap code traditionally allows.
    const std::size_t bytes =
        std::size_t(stride) * std::size_t(height) + std::size_t(channels) * std::size_t(bytes_per_sample);
    bits_ = static_cast<unsigned char*>(std::calloc(bytes, 1));
    rows_ = new (std::nothrow) unsigned char*[std::size_t(height)];
    if (bits_ == nullptr || rows_ == nullptr) {
        // release frees whichever of the two allocations succeeded; width and height are set only
        // below, so a failure leaves a 0 x 0 image.
        release();
        return;
    }
    for (int i = 0; i < height; ++i) {
        // Row i of the table points at block row height-1-i: with height 3, rows_[0] is bits_ +
        // 2*stride, the last row of the block, which makes the block bottom-up.
        rows_[i] = bits_ + std::size_t(height - 1 - i) * std::size_t(stride);
    }
    stride_ = int(stride);
    this->width = width;
    this->height = height;
}

CkrImage::~CkrImage() { release(); }

void CkrImage::release() {
    std::free(bits_);
    delete[] rows_;
    bits_ = nullptr;
    rows_ = nullptr;
    stride_ = 0;
    width = 0;
    height = 0;
}

bool CkrImage::Save(const std::string& path) const {
    switch (file_format) {
        case IFF_BMP:
            return CkrSaverBMP().Save(this, path);
        case IFF_JPEG:
            return CkrSaverJPEG(85).Save(this, path);
        case IFF_PNG:
            return CkrSaverPNG().Save(this, path);
        case IFF_TIFF:
            return CkrSaverTIFF().Save(this, path);
        default:
            return false;
    }
}

namespace {

// A float coordinate as an int; values that are not numbers or lie far
// outside any image become positions that clip away instead of overflowing.
int to_int(float v) {
    if (!(v == v)) return 0;               // NaN
    constexpr float kFar = 1073741824.0f;  // 2^30
    // Values beyond 2^30 in either direction are clamped there, so the cast below stays within int
    // range; it truncates toward zero.
    if (v > kFar) return 1 << 30;
    if (v < -kFar) return -(1 << 30);
    return int(v);
}

// A side computed in floating point, or 0 when it is not a usable size.
int side_or_zero(double v) {
    if (!(v >= 1.0) || v >= double(kMaxImageSide) + 1.0) return 0;
    return int(v);
}

}  // namespace

void CkrImage::FlipRows() {
    if (IsEmpty() || height < 2) return;
    const std::size_t bytes = std::size_t(stride_);
    std::vector<unsigned char> buffer(bytes);
    // Only the top half is walked, each row swapping contents with its mirror through the buffer;
    // for an odd height the middle row stays.
    for (int i = 0; i < height / 2; ++i) {
        unsigned char* a = rows_[i];
        unsigned char* b = rows_[height - 1 - i];
        std::memcpy(buffer.data(), a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, buffer.data(), bytes);
    }
}

void CkrImage::Draw(const CkrImage* source, float x, float y, float w, float h, int interpolation) {
    if (source == nullptr || source == this || IsEmpty() || source->IsEmpty()) return;
    if (source->GetPixelFormat() == GetPixelFormat() && x == 0.0f && y == 0.0f && source->width == width &&
        source->height == height) {
        Paste(source, 0, 0);
        return;
    }
    // The source is stretched over the whole image, so these factors map the target rectangle into
    // source coordinates: a 200 x 100 source on a 100 x 50 image gives kx 2, and a target at x 10,
    // width 20 samples source x 20, width 40.
    const float kx = float(source->width) / float(width);
    const float ky = float(source->height) / float(height);
    const int tx = to_int(x), ty = to_int(y), tw = to_int(w), th = to_int(h);
    switch (interpolation) {
        case RF_NEAREST:
            DrawNearest(source, x * kx, y * ky, w * kx, h * ky, tx, ty, tw, th);
            break;
        case RF_BILINEAR:
            DrawBilinear(source, x * kx, y * ky, w * kx, h * ky, tx, ty, tw, th);
            break;
        case RF_BICUBIC:
            DrawBicubic(source, x * kx, y * ky, w * kx, h * ky, tx, ty, tw, th);
            break;
        default:
            break;
    }
}

CkrImage* CkrImage::ResizeToFit(int max_side, bool enlarge, int filter) const {
    if (IsEmpty() || max_side < 1) return nullptr;
    if (!enlarge && width <= max_side && height <= max_side) return Clone();
    const float r = float(width) / float(height);
    int w = 0, h = 0;
    if (r > 1.0f) {
        w = max_side;
        // The shorter side is truncated and kept at least 1: 400 x 100 with max_side 50 gives r 4
        // and 50 x 12; a square takes the else branch, max_side both ways.
        h = std::max(1, side_or_zero(double(float(max_side) / r)));
    } else {
        h = max_side;
        w = std::max(1, side_or_zero(double(float(max_side) * r)));
    }
    return Resize(w, h, filter);
}

CkrImage* CkrImage::Scale(float fx, float fy, int filter) const {
    if (IsEmpty()) return nullptr;
    if (fx == 1.0f && fy == 1.0f) return Clone();
    if (!(fx > 0.0f) || !(fy > 0.0f)) return nullptr;
    // A positive factor never makes a side vanish: a thin picture keeps at
    // least one pixel across.
    const double w = double(width) * double(fx) + 0.5;
    const double h = double(height) * double(fy) + 0.5;
    if (!(w < double(kMaxImageSide) + 1.0) || !(h < double(kMaxImageSide) + 1.0)) return nullptr;
    return Resize(std::max(1, int(w)), std::max(1, int(h)), filter);
}
