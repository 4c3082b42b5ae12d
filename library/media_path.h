#pragma once
// One configured media folder (a MEDIA_PATH row) with its shares. A plain
// value.
//   enabled  its enabled shares are crawled
//   visible  listed by the web interface and the ContentDirectory (a folder
//            that is not visible is still crawled)
//   dirty    the crawler must scan it again (set by a rescan request,
//            cleared when every enabled share has been crawled)
#include <cstdint>
#include <string>
#include <vector>

#include "library/media_share.h"

struct media_path {
    int64_t id = -1;   // MEDIA_PATH.ID; -1 while not stored
    std::string path;  // the folder as configured
    bool enabled = false;
    bool visible = false;
    bool dirty = false;
    std::vector<media_share> shares;  // in the order read or posted
};
