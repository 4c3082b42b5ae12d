#pragma once
// CkrLoader: the interface of one picture file format's reader.
//
// The front end (CkrImageLoader) asks each loader whether it recognises a
// picture (IsFormat) and lets the first that does read the header or the
// whole picture. Every loader works on a stream (a FILE* positioned at 0):
// a file opened by the path forms below, or bytes in memory. Loaders report
// failure only by their result - false, an all-zero header or null - and no
// exception leaves them. One loader object serves one call at a time; the
// cancel flag may be set from another thread and is read between rows.
//
// A new format loader implements the three *Stream operations.
#include <atomic>
#include <cstdio>
#include <string>

#include "imaging/CkrImage.h"

class CkrLoader {
public:
    CkrLoader() = default;
    CkrLoader(const CkrLoader&) = delete;
    CkrLoader& operator=(const CkrLoader&) = delete;
    virtual ~CkrLoader() = default;

    // True when the file's signature is this loader's format.
    bool IsFormat(const std::string& path);
    // Width, height, file format and pixel format without decoding the
    // pixels; all zero when the file cannot be read.
    CkrImageHeader ReadHeader(const std::string& path);
    // A new image owned by the caller, or null. Fast and the maximum side
    // (0 = none) let a loader decode at reduced quality or size.
    CkrImage* Load(const std::string& path, bool fast, int max_side);

    // The same on an open stream; the caller rewinds it before each call.
    virtual bool IsFormatStream(FILE* f) = 0;
    virtual CkrImageHeader ReadHeaderStream(FILE* f) = 0;
    virtual CkrImage* LoadStream(FILE* f, bool fast, int max_side) = 0;

    // The image_file_format this loader reads.
    virtual int GetFileFormat() const = 0;

    // Set (by any thread) to stop a running load; the load then gives null.
    std::atomic<bool> cancel{false};
    // When set, pictures with alpha stay alpha images instead of being
    // composed over the background colour.
    bool keep_alpha = false;
    // Colour behind transparent pixels.
    CkrColorT<unsigned char> background{0, 0, 0};
};
