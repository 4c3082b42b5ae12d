#pragma once
// PNG files through libpng 1.6: every pixel format, alpha and 16-bit samples
// kept. Library errors end the encode through png_jmpbuf and give false.
#include <cstdio>

#include "imaging/CkrImageSaver.h"

class CkrSaverPNG : public CkrImageSaver {
public:
    bool Save(const CkrImage* image, const std::string& path) override;
    // Writes the image to an open stream (a file or an open_memstream).
    bool SaveStream(const CkrImage* image, FILE* f);

    // zlib level; clamped to 0-9 at each save and stored back clamped.
    int level = 6;
    // Adam7 interlacing.
    bool interlace = false;
};
