#pragma once
// Windows bitmaps: uncompressed 1, 4, 8, 24 and 32 bits per pixel, rows
// stored bottom-up (positive height). 1-bit pictures become gray images
// (set bits white, the colour table unused), 4 and 8 bits colour through the
// colour table, 24 bits colour, 32 bits colour with alpha as stored.
// RLE, bit fields and 16-bit pictures are not recognised; top-down pictures
// (negative height) are refused. Header fields, the colour table and the
// pixel data are checked against the file's size before anything is read.
#include "imaging/CkrLoader.h"

class CkrLoaderBMP : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_BMP; }
};
