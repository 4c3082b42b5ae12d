#pragma once
// The description of a picture: size, the file format it came from and its
// pixel format. Loaders fill one without decoding pixels (ReadHeader); a
// header whose fields are all zero means "unreadable or unknown".
#include "imaging/image_types.h"

class CkrImageHeader {
public:
    CkrImageHeader() = default;
    CkrImageHeader(int w, int h, int file, int pixels) : width(w), height(h), file_format(file), pixel_format(pixels) {}
    CkrImageHeader(const CkrImageHeader&) = default;
    CkrImageHeader& operator=(const CkrImageHeader&) = default;
    virtual ~CkrImageHeader() = default;

    // The pixel format (a pixel_format value). Images derive it from their class.
    virtual int GetPixelFormat() const { return pixel_format; }

    int width = 0;         // pixels
    int height = 0;        // pixels
    int file_format = 0;   // image_file_format
    int pixel_format = 0;  // pixel_format
};
