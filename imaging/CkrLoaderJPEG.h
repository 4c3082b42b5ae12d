#pragma once
// JPEG pictures through libjpeg (the 6b interface of libjpeg-turbo).
//
// Gray pictures give gray images, every other colour space 8-bit colour in
// blue, green, red order; CMYK and YCCK pictures are converted to colour.
// With a maximum side the decoder scales by 1/2, 1/4 or 1/8 itself (the
// power of two nearest to width / maximum side, only when the width is larger
// than the maximum and both sides are multiples of 8): this is what makes
// thumbnails of large photos cheap. The fast flag selects the fast integer
// DCT. Library errors end the decode through the error manager's jump; a
// picture whose full size is beyond the image limits is refused before the
// decoder allocates anything for it.
#include "imaging/CkrLoader.h"

class CkrLoaderJPEG : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_JPEG; }

    // The scale denominator (1, 2, 4 or 8) used for a picture of that size
    // and a maximum side (0 = full size).
    static int ScaleDenominator(int width, int height, int max_side);
};
