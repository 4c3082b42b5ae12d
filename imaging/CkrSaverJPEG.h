#pragma once
// JPEG files through libjpeg. Only 8-bit gray and 8-bit colour images are
// written; any other image gives false and no file. Library errors (a full
// disk included) end the encode through the error manager's jump and give
// false.
#include <cstdio>

#include "imaging/CkrImageSaver.h"

struct jpeg_compress_struct;
struct jpeg_decompress_struct;

class CkrSaverJPEG : public CkrImageSaver {
public:
    // Routines of a caller-supplied libjpeg destination (jpeg_destination_mgr).
    using init_destination_fn = void (*)(jpeg_compress_struct*);
    using empty_output_buffer_fn = int (*)(jpeg_compress_struct*);
    using term_destination_fn = void (*)(jpeg_compress_struct*);

    explicit CkrSaverJPEG(int quality = 85) : quality(quality) {}

    bool Save(const CkrImage* image, const std::string& path) override;
    // Writes the image to an open stream (a file or an open_memstream).
    bool SaveStream(const CkrImage* image, FILE* f);
    // Writes through a caller's destination routines; the context value is
    // handed to them as the compressor's client_data.
    bool SaveToDestination(const CkrImage* image, init_destination_fn init, empty_output_buffer_fn empty,
                           term_destination_fn term, void* context);

    // True for the images this saver writes (8-bit gray and colour).
    static bool Accepts(const CkrImage* image);

    int quality;               // 1-100
    bool progressive = false;  // simple progressive scan script
    bool optimize = false;     // optimised Huffman tables
    int smoothing = 0;         // 1-100 (above 100 taken as 100); 0 or below: none
    // When set, the next save takes this decompressor's critical parameters
    // (quantisation tables, sampling) before the settings above; cleared by
    // that save.
    jpeg_decompress_struct* parameter_source = nullptr;

private:
    bool encode(const CkrImage* image, FILE* f, init_destination_fn init, empty_output_buffer_fn empty,
                term_destination_fn term, void* context);
};
