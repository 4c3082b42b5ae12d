#pragma once
// CkrImageLoader: the one entry through which the server reads pictures.
//
// It holds one loader per format and probes them by signature in the fixed
// order JPEG, BMP, TIFF, PNG, GIF, PNM, PSD; the first loader that
// recognises the picture reads its header or the whole picture, and no later
// loader is tried even when that one fails. The file name plays no part.
// Camera raw files are recognised (CkrLoaderRAW, IsCameraRawFile) but never
// decoded, so the raw loader is not among them. Nothing is thrown out of
// it: an unreadable picture gives an all-zero header or null.
//
// A front end belongs to one caller for one task (no locks); any number of
// front ends may work at once on different threads.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/CkrLoader.h"

class CkrImageLoader {
public:
    // background: colour behind transparent pixels, 0x00RRGGBB (every caller passes black).
    explicit CkrImageLoader(std::uint32_t background = 0);
    ~CkrImageLoader();
    CkrImageLoader(const CkrImageLoader&) = delete;
    CkrImageLoader& operator=(const CkrImageLoader&) = delete;

    // Width, height, file format and pixel format of a picture file without
    // decoding it; all zero for a missing, unrecognised or unreadable file.
    CkrImageHeader ReadHeader(const std::string& path);
    // A new image owned by the caller, or null. Fast and max_side (0 = full
    // size) let the JPEG loader decode at reduced quality and size.
    CkrImage* Load(const std::string& path, bool fast, int max_side);
    // A picture compiled into the program (image_resources.h), loaded with
    // this front end's settings; null when there is no such resource.
    CkrImage* LoadFromResource(int id, const std::string& type);

    // The same on an open stream (a file or bytes in memory).
    CkrImageHeader ReadHeaderStream(FILE* f);
    CkrImage* LoadStream(FILE* f, bool fast, int max_side);

    // When set, pictures with alpha stay alpha images (PNG).
    bool keep_alpha = false;
    CkrColorT<unsigned char> background;
    // The format loader running a Load, null otherwise; another thread may set
    // its cancel flag to stop the load.
    std::atomic<CkrLoader*> loader_in_use{nullptr};

private:
    // The loader that recognises the stream, or null; the stream is rewound.
    CkrLoader* probe(FILE* f);

    std::vector<std::unique_ptr<CkrLoader>> loaders_;
};

// Decodes a picture held in memory (max_side 0 = full size) with a black
// background and keep-alpha off; null for 0 bytes or an unreadable picture.
// No temporary file is involved.
CkrImage* LoadImageFromMemory(const void* data, std::size_t size, int max_side);

// The picture encoded as JPEG (file format 2, quality 85) or PNG (3) into
// bytes. False with the bytes empty for any other format or when the encoder
// fails: partial output is never handed back.
bool SaveImageToMemory(const CkrImage* image, std::vector<unsigned char>& data, int file_format);

// Writes the picture as JPEG (file format 2, quality 85) or PNG (3); false
// without writing for any other format, or when the saver fails.
bool SaveImageByFormat(const CkrImage* image, const std::string& path, int file_format);
