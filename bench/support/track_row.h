#pragma once
// A generated library's share and tracks stored straight as MEDIA rows (no
// file is parsed): what the benchmarks that fill the media database
// themselves give every track.
#include <cstdint>
#include <string>

#include "library/media_database.h"

namespace kr_bench {

// Saves `folder` as an enabled, visible media path with one enabled music
// share; the share's id.
inline int64_t add_music_share(media_database& db, const std::string& folder) {
    media_path p;
    p.path = folder;
    p.enabled = p.visible = true;
    media_share s;
    s.type = 2;
    s.enabled = true;
    p.shares.push_back(s);
    db.save_media_path(p, true);
    return p.shares[0].id;
}

// Stores the row of the MP3 at `path` (215 s, genre Pop, dated
// 2001-01-01) below the folder row `parent` of the share; the stored item.
inline media_item insert_track_row(media_database& db, int64_t share, int64_t parent, const std::string& path,
                                   const std::string& title, const std::string& artist, const std::string& album,
                                   int track_index, int64_t file_size) {
    media_item m;
    m.set_path(path);
    m.type = object_type_audio_track;
    m.title = title;
    m.artist = artist;
    m.album = album;
    m.genre = "Pop";
    m.date = "2001-01-01";
    m.track_index = track_index;
    m.duration = 215;
    m.file_size = file_size;
    m.audio_codec = "mp3";
    m.parent_row_id = parent;
    db.insert_media(m, share);
    return m;
}

}  // namespace kr_bench
