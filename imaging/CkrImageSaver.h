#pragma once
// CkrImageSaver: writes one image to a file in one format. Savers report
// failure only by returning false (no exception leaves them); true means the
// whole file was written and closed without error. A failed save may leave
// a partly written file behind: callers that replace a file write to a new
// name first and rename it over the old one.
#include <string>

#include "imaging/CkrImage.h"

class CkrImageSaver {
public:
    CkrImageSaver() = default;
    virtual ~CkrImageSaver() = default;

    // Writes the image to the path (created or truncated); the image is not changed.
    virtual bool Save(const CkrImage* image, const std::string& path) = 0;
};
