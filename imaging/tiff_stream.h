#pragma once
// libtiff over our streams (internal to the library): a TIFF handle reading a
// FILE* (a picture file or bytes in memory), and libtiff options that send
// the library's errors and warnings to imaging_log instead of stderr and
// bound its single allocations by the image limit.
#include <cstdio>
#include <string>

#include <tiffio.h>

namespace imaging {

// Opens a TIFF handle reading the stream; null when it is not a readable TIFF.
// The stream stays owned by the caller and must outlive the handle.
TIFF* open_tiff_stream(FILE* f);

// Opens a TIFF file for writing with the quiet handlers; null on failure.
TIFF* create_tiff_file(const std::string& path);

}  // namespace imaging
