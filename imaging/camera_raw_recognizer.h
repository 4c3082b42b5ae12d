#pragma once
// Which files are camera raw pictures. The EXIF reader reads raw files, and
// some TIFF files, differently from ordinary pictures.
//
// A file is raw by its extension (compared in lower case): ".cr2", ".crw",
// ".dir", ".dcr", ".dcf", ".mrw", ".nef", ".orf", ".raf", ".srf", ".x3f"; such
// a file is not opened. Any other extension but ".tif" and ".tiff" is not raw.
// A ".tif" or ".tiff" file is raw only when all of these hold:
//   - the raw identifier takes it for raw sensor data;
//   - its make contains "Canon" and its model is "EOS-1D" or "EOS-1DS"
//     (ignoring case) - the cameras that wrote their raw files as TIFF;
//   - the TIFF loader reads its first picture as 8-bit colour of a non-zero
//     size w x h (the camera's preview);
//   - the file holds more than 9 bytes for each pixel of that picture
//     (size > 9 x w x h, computed in 64 bits).
//
// Answers for TIFF files are kept for the life of the recognizer, keyed by
// the exact path, with the file's size and modification time: a lookup whose
// file has changed since (or has come or gone) identifies it again. Every
// lookup and insertion is made under one lock; the identification itself runs
// outside it, so slow disks do not hold other threads up.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "imaging/raw_identifier.h"

class camera_raw_recognizer {
public:
    // identifier must outlive the recognizer.
    explicit camera_raw_recognizer(const raw_identifier& identifier);
    camera_raw_recognizer(const camera_raw_recognizer&) = delete;
    camera_raw_recognizer& operator=(const camera_raw_recognizer&) = delete;

    bool IsRaw(const std::string& path);

    // True when the extension alone makes a file raw.
    static bool HasRawExtension(const std::string& path);

private:
    struct answer {
        bool raw = false;
        std::int64_t size = 0;
        std::int64_t mtime_ns = 0;
    };

    // The rule for TIFF files, on a file of that size.
    bool IsRawTiff(const std::string& path, std::int64_t size) const;

    const raw_identifier& identifier_;
    std::mutex lock_;
    std::map<std::string, answer> answers_;
};

// The process-wide recognizer over LibRaw's identification (CkrLoaderRAW),
// made on first use. Safe to call from any thread.
bool IsCameraRawFile(const std::string& path);
