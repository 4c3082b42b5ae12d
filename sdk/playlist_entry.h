#pragma once
// One entry of a playlist: what is shown for it and the file (or URL) it plays.
#include <cstdint>
#include <string>

struct playlist_entry {
    std::string artist;
    std::string title;
    std::string path;      // full file path, or a URL
    int32_t duration = 0;  // seconds; 0 when not given

    bool operator==(const playlist_entry& o) const {
        return artist == o.artist && title == o.title && path == o.path && duration == o.duration;
    }
};
