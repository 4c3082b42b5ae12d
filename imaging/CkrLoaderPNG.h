#pragma once
// PNG pictures through libpng 1.6.
//
// Without keep-alpha, transparency is composed over the file's bKGD colour,
// else over the loader's background colour; with keep-alpha, colour pictures
// with alpha stay alpha images. Gray with alpha always loses its alpha.
// Palette pictures become 8-bit colour, gray pictures below 8 bits are
// expanded to 8 bits, 16-bit samples are kept. Library errors end the decode
// through png_jmpbuf, so a damaged file gives null.
#include "imaging/CkrLoader.h"

class CkrLoaderPNG : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_PNG; }
};
