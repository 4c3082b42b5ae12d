#pragma once
// One MIME type of a renderer profile's table.
#include <string>
#include <vector>

struct mime_entry {
    std::vector<std::string> codecs;      // file order
    std::vector<std::string> extensions;  // each with its leading "."
    std::string value;                    // the MIME type
    std::string dlna_full;                // DLNA.ORG_PN of the full-size resource
    std::string dlna_thumb;               // DLNA.ORG_PN of the thumbnail
};
