#pragma once
// Portable gray maps and pixmaps in their raw (binary) form: "P5" gray and
// "P6" colour, with a maximum value below 256 (one byte per sample) or from
// 256 up (two bytes per sample, big-endian in the file, machine order in the
// image). Samples are kept as stored, never rescaled to the maximum value.
// The text forms (P1-P3) and bit maps (P4) are not recognised.
//
// The three header numbers (width, height, maximum value) are separated by
// whitespace, and a "#" comment may stand wherever whitespace may; one
// character ends the maximum value and the pixels follow it. Numbers beyond
// INT_MAX, sizes beyond the image limits and pixel data shorter than the
// header promises give null before any pixel memory is allocated.
#include "imaging/CkrLoader.h"

class CkrLoaderPNM : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_PNM; }
};
