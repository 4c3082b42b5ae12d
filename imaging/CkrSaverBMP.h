#pragma once
// Windows bitmap files: 8-bit gray (with a gray colour table), 24-bit colour
// and 32-bit colour with alpha, rows bottom-up. 16-bit images are refused
// before any file is created. Every write and the close are checked.
#include <cstdio>

#include "imaging/CkrImageSaver.h"

class CkrSaverBMP : public CkrImageSaver {
public:
    bool Save(const CkrImage* image, const std::string& path) override;
    // Writes the image to an open stream (a file or an open_memstream).
    bool SaveStream(const CkrImage* image, FILE* f);

    // True for the images this saver writes (8-bit samples).
    static bool Accepts(const CkrImage* image);
};
