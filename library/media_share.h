#pragma once
// One share of a media folder (a MEDIA_SHARE row): the photos, the music or
// the videos found below the folder. A plain value.
#include <cstdint>
#include <string>

enum share_type : int64_t {
    share_type_photo = 1,
    share_type_music = 2,
    share_type_video = 3,
};

struct media_share {
    int64_t id = -1;       // MEDIA_SHARE.ID; -1 while not stored
    int64_t type = -1;     // share_type; -1 unknown
    bool enabled = false;  // crawled when set
    std::string folder;    // kept for the web interface; the crawler ignores it
};
