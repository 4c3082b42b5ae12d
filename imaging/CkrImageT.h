#pragma once
// CkrImageT<P>: the concrete image classes, one per pixel type (P is one of
// CkrGrayT, CkrColorT, CkrAlphaT over unsigned char or unsigned short).
//
//   pixel_format  class             channels  bytes per sample
//   1             CkrImageGray8     1         1
//   2             CkrImageGray16    1         2
//   3             CkrImageColor8    3         1
//   4             CkrImageColor16   3         2
//   5             CkrImageAlpha8    4         1
//   6             CkrImageAlpha16   4         2
//
// Conversions between the formats (the converting constructor and
// ConvertImage) follow these sample rules:
//   widen 8 -> 16 bits: s * 257; narrow 16 -> 8 bits: s >> 8;
//   gray of 8-bit colour: Y8 = (9798 R + 19235 G + 3736 B + 16384) >> 15;
//   gray in 16 bits: Y16 = min(65535, same sum on 16-bit samples), and its
//   high byte for an 8-bit gray target of a 16-bit source;
//   gray to colour copies the gray into all three samples;
//   a source without alpha gives an opaque target alpha; a target without
//   alpha drops it (colours are not composed over anything).
//
// The pixel operations declared in CkrImage.h are defined per class in
// image_geometry.cpp (paste, crop, turns, fills), image_resample.cpp (draws
// and Resize) and image_blur.cpp, each instantiated there for the six classes.
#include "imaging/CkrImage.h"

template <typename P>
class CkrImageT : public CkrImage {
public:
    using pixel_type = P;
    using sample_type = typename P::sample_type;
    static constexpr int kChannels = P::channels;
    static constexpr int kBytesPerSample = int(sizeof(sample_type));
    static constexpr int kPixelFormat = kChannels == 1   ? (kBytesPerSample == 1 ? PF_GRAY8 : PF_GRAY16)
                                        : kChannels == 3 ? (kBytesPerSample == 1 ? PF_COLOR8 : PF_COLOR16)
                                                         : (kBytesPerSample == 1 ? PF_ALPHA8 : PF_ALPHA16);

    // An image of that size. The memory is always zero-filled (black, and
    // transparent for alpha types); the clear flag is kept for callers that
    // state their intent.
    CkrImageT(int width, int height, bool clear = true);
    // Same size and pixels as another image of this class.
    CkrImageT(const CkrImageT& other);
    // Same size as the source, pixels converted from its pixel format.
    explicit CkrImageT(const CkrImage& source);
    CkrImageT& operator=(const CkrImageT&) = delete;

    CkrImage* Clone() const override;
    int GetChannels() const override { return kChannels; }
    int GetBytesPerSample() const override { return kBytesPerSample; }
    int GetPixelFormat() const override { return kPixelFormat; }

    void Paste(const CkrImage* source, int x, int y) override;
    CkrImage* Crop(int x, int y, int w, int h) const override;
    CkrImage* Transform(int transform) const override;
    void SwapRedBlue() override;
    void Invert() override;
    void FillRect(int x, int y, int w, int h, std::uint64_t colour) override;

    CkrImage* Resize(int w, int h, int filter) const override;
    void DrawNearest(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                     int h) override;
    void DrawBilinear(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                      int h) override;
    void DrawBicubic(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                     int h) override;

    CkrImage* BoxBlur(int radius, float left, float top, float right, float bottom) const override;

    // Row y (0 = top) as pixels.
    P* Row(int y) const { return reinterpret_cast<P*>(GetRows()[y]); }
};

using CkrImageGray8 = CkrImageT<CkrGrayT<unsigned char>>;
using CkrImageGray16 = CkrImageT<CkrGrayT<unsigned short>>;
using CkrImageColor8 = CkrImageT<CkrColorT<unsigned char>>;
using CkrImageColor16 = CkrImageT<CkrColorT<unsigned short>>;
using CkrImageAlpha8 = CkrImageT<CkrAlphaT<unsigned char>>;
using CkrImageAlpha16 = CkrImageT<CkrAlphaT<unsigned short>>;

extern template class CkrImageT<CkrGrayT<unsigned char>>;
extern template class CkrImageT<CkrGrayT<unsigned short>>;
extern template class CkrImageT<CkrColorT<unsigned char>>;
extern template class CkrImageT<CkrColorT<unsigned short>>;
extern template class CkrImageT<CkrAlphaT<unsigned char>>;
extern template class CkrImageT<CkrAlphaT<unsigned short>>;

// A new image of that pixel format (1-6) and size, zero-filled; null when the
// format is unknown, the size is below 1 or beyond the limits, or memory
// cannot be had. Loaders create their images through this.
CkrImage* CreateImage(int pixel_format, int width, int height);

// A new image converted to the pixel format (1-6) from the source; null when
// the format is unknown or memory cannot be had. The source is unchanged.
CkrImage* CreateConvertedImage(const CkrImage& source, int pixel_format);

// Replaces *image by a copy converted to the pixel format and deletes the old
// one. True with the image untouched when it already has that format or the
// format is outside 1-6; false for a null pointer or image, and false with the
// old image kept when the converted copy cannot be made.
bool ConvertImage(CkrImage** image, int pixel_format);
