#pragma once
// The record that one crawl of one share works on: the share's root folder,
// its row id and the media kinds it takes. The crawler builds one per share;
// the parser uses the root folder to name pictures and videos that have no
// album of their own.
#include <cstdint>
#include <string>

struct crawl_root {
    // The media path's folder, as stored (normally without a trailing "/";
    // "/" for the file system root).
    std::string path;
    // MEDIA_SHARE.ID of the share.
    int64_t share_id = -1;
    // media_kind bits the share takes: 1 photo, 10 music (audio 2 plus a bit
    // no file carries), 4 video.
    int kind_mask = 0;
};
