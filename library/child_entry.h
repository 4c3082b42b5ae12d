#pragma once
// One child of a parent row as media_database::get_child_entries reads it:
// what decides whether and where it is listed, without the rest of the row.
#include <cstdint>
#include <string>

struct child_entry {
    int64_t row_id = -1;
    int32_t type = 0;
    std::string path;  // full path, as media_item::path would hold it
    std::string audio_codec;
    std::string video_codec;
};
