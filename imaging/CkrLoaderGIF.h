#pragma once
// GIF pictures through giflib 5: the first frame drawn at its offset on a
// canvas of the logical screen size, filled with the loader's background
// colour; transparent pixels show the background. The canvas grows to hold a
// first frame that does not fit the screen (some files declare a 1 x 1 or
// 0 x 0 screen). Interlaced frames are de-interlaced. Always 8-bit colour.
#include "imaging/CkrLoader.h"

class CkrLoaderGIF : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_GIF; }
};
