#pragma once
// One icon of a device description: its name (the last piece of its URL,
// "/download/icon/<uuid>/<name>"), MIME type, size and colour depth in bits
// per pixel (0: not given).
#include <string>

struct upnp_icon {
    std::string name;
    std::string mime_type;
    int width = 0;
    int height = 0;
    int depth = 0;
};
