#include "imaging/CkrImage.h"

#include <cstdlib>
#include <new>

#include "imaging/CkrSaverBMP.h"
#include "imaging/CkrSaverJPEG.h"
#include "imaging/CkrSaverPNG.h"
#include "imaging/CkrSaverTIFF.h"

CkrImage::CkrImage(int width, int height, int channels, int bytes_per_sample) {
    file_format = IFF_UNKNOWN;
    const std::uint64_t stride = image_stride(width, channels, bytes_per_sample);
    if (width < 1 || height < 1 || height > kMaxImageSide || stride == 0 ||
        stride * std::uint64_t(height) > kMaxImageBytes) {
        return;  // empty image
    }
    // One spare pixel after the block, as bitmap code traditionally allows.
    const std::size_t bytes = std::size_t(stride) * std::size_t(height) +
                              std::size_t(channels) * std::size_t(bytes_per_sample);
    bits_ = static_cast<unsigned char*>(std::calloc(bytes, 1));
    rows_ = new (std::nothrow) unsigned char*[std::size_t(height)];
    if (bits_ == nullptr || rows_ == nullptr) {
        release();
        return;
    }
    for (int i = 0; i < height; ++i) {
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
        case IFF_BMP: return CkrSaverBMP().Save(this, path);
        case IFF_JPEG: return CkrSaverJPEG(85).Save(this, path);
        case IFF_PNG: return CkrSaverPNG().Save(this, path);
        case IFF_TIFF: return CkrSaverTIFF().Save(this, path);
        default: return false;
    }
}
