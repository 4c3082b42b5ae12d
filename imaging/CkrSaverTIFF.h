#pragma once
// TIFF files through libtiff 4: every pixel format, contiguous samples in
// red, green, blue (alpha) order, alpha marked as unassociated
// (ExtraSamples 2). Compression by the compression field.
#include "imaging/CkrImageSaver.h"

class CkrSaverTIFF : public CkrImageSaver {
public:
    bool Save(const CkrImage* image, const std::string& path) override;

    // 1 LZW, 2 PackBits, anything else none.
    int compression = 0;
};
