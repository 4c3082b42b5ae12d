#pragma once
// The answer of a device or service to a download request: what to send
// and how. Texts empty and numbers 0 at construction; a plain value.
#include <cstdint>
#include <string>

struct upnp_download_info {
    enum kind_t : int32_t { nothing = 0, file = 1 };

    int32_t kind = nothing;
    std::string mime_type;
    std::string source_path;    // the media file
    std::string send_path;      // the file to send (a resized copy may replace it)
    int32_t width = 0;
    int32_t height = 0;
    int32_t duration = 0;       // seconds
};
