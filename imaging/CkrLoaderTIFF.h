#pragma once
// TIFF pictures through libtiff 4 (first image directory only).
//
// Photometric 0 (white is zero, inverted on load), 1 (black is zero),
// 2 (RGB) and 3 (palette) with 8 or 16 bits per sample: 1 sample gray,
// 3 colour, 4 colour with alpha, in contiguous or separate planes; palette
// pictures become 8- or 16-bit colour by the depth of their colour map.
// Other photometrics (CMYK, YCbCr, ...), other depths and tiled pictures give
// null. Every row length libtiff reports is checked against the image row
// before it is read into it.
#include "imaging/CkrLoader.h"

class CkrLoaderTIFF : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_TIFF; }
};
