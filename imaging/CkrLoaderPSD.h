#pragma once
// Layered image files (PSD, version 1): the merged picture that follows the
// layers, never the layers themselves. Grayscale (mode 1) and RGB (mode 3)
// pictures of 8 or 16 bits per channel, stored raw or run-length encoded.
//
// Grayscale pictures give gray images whatever extra channels they carry.
// RGB pictures give gray with one or two channels, colour with three, colour
// with alpha from the fourth channel with four or more (further channels are
// ignored). ReadHeader reports the same pixel format as Load gives; another
// depth leaves its pixel format 0 and Load gives null. Other colour modes,
// version 2 (PSB) files and sizes beyond the image limits give an all-zero
// header and null.
//
// Run-length data is PackBits over the bytes of each channel, 16-bit samples
// as two big-endian bytes; decoding runs on across row ends and a run that
// would pass the end of a channel is cut there. Every length read from the
// file is checked against the file's size, and the pixel data must be able to
// fill the picture before its memory is allocated.
#include "imaging/CkrLoader.h"

class CkrLoaderPSD : public CkrLoader {
public:
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_PSD; }
};
