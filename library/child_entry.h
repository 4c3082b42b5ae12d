#pragma once
// One child of a parent row as media_database::get_child_entries reads it:
// what decides whether and where it is listed, without the rest of the row.
#include <cstdint>
#include <string>

struct child_entry {
    int64_t row_id = -1;
    int32_t type = 0;
    // FILENAME: the full path's last component, which holds the extension
    // (the MIME type of a file depends on nothing else of its path).
    std::string file_name;
    std::string audio_codec;
    std::string video_codec;
};
