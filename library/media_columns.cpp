/*
 * Supplies the qualified table and column names written into SQL text, the list of MEDIA columns
 * that caller-given names are checked against, and the text for a dynamic-range code.
 */
#include "library/media_columns.h"

#include "utils/str_utils.h"

std::string table_MEDIA_PATH() { return "MEDIA_PATH"; }
std::string column_MEDIA_PATH__ID() { return "MEDIA_PATH.ID"; }
std::string column_MEDIA_PATH__ENABLED() { return "MEDIA_PATH.ENABLED"; }
std::string table_MEDIA_SHARE() { return "MEDIA_SHARE"; }
std::string column_MEDIA_SHARE__ID() { return "MEDIA_SHARE.ID"; }
std::string column_MEDIA_SHARE__MEDIA_PATH_ID() { return "MEDIA_SHARE.MEDIA_PATH_ID"; }
std::string table_MEDIA() { return "MEDIA"; }
std::string column_MEDIA__SHARE_ID() { return "MEDIA.SHARE_ID"; }
std::string column_MEDIA__TYPE() { return "MEDIA.TYPE"; }
std::string column_MEDIA__TITLE() { return "MEDIA.TITLE"; }
std::string column_MEDIA__DATE() { return "MEDIA.DATE"; }
std::string column_MEDIA__ALBUM_INDEX() { return "MEDIA.ALBUM_INDEX"; }
std::string column_MEDIA__TRACK_INDEX() { return "MEDIA.TRACK_INDEX"; }
std::string column_MEDIA__ARTIST() { return "MEDIA.ARTIST"; }
std::string column_MEDIA__COMPILATION() { return "MEDIA.COMPILATION"; }
std::string column_MEDIA__ID() { return "MEDIA.ID"; }
std::string column_MEDIA__ALBUM() { return "MEDIA.ALBUM"; }
std::string column_MEDIA__GENRE() { return "MEDIA.GENRE"; }
std::string column_MEDIA__PERFORMER() { return "MEDIA.PERFORMER"; }

// The array's size is fixed by media_column_count, so an entry added here without raising the
// count fails to compile.
const char* const media_columns[media_column_count] = {
    "ID",
    "SHARE_ID",
    "PARENT_ID",
    "TYPE",
    "FILEPATH",
    "FILENAME",
    "FILESIZE",
    "LAST_MODIFICATION",
    "TITLE",
    "DATE",
    "ALBUM",
    "ALBUM_INDEX",
    "TRACK_INDEX",
    "COMPILATION",
    "GENRE",
    "ARTIST",
    "PERFORMER",
    "DURATION",
    "WIDTH",
    "HEIGHT",
    "AUDIO_CODEC",
    "AUDIO_BITRATE",
    "NUM_CHANNELS",
    "SAMPLE_RATE",
    "BITS_PER_SAMPLE",
    "VIDEO_CODEC",
    "VIDEO_BITRATE",
    "BITS_PER_PIXEL",
    "FRAMES_PER_SECOND",
    "MOVIEDB_ID",
    "VERSION",
    "EXTRA",
    "DYNAMIC_RANGE",
};

std::string media_column_name(const std::string& name) {
    std::string bare = name;
    // The prefix is tested without regard to case and cut by its six characters: "media.Title"
    // leaves "Title".
    if (str_utils::istarts_with(bare, "MEDIA.")) bare = bare.substr(6);
    for (const char* column : media_columns) {
        // A match returns the list's own spelling, so "Title" gives "TITLE" and the caller's text
        // never reaches SQL.
        if (str_utils::iequals(bare, column) && bare.size() == std::char_traits<char>::length(column)) {
            return column;
        }
    }
    // Only one prefix is cut, so "MEDIA.MEDIA.ID" gives "", as does "MEDIA_SHARE.ID", which lacks
    // the dot.
    return std::string();
}

const char* dynamic_range_text(int32_t value) {
    // Zero and negative values fall to the default like any other unnamed code.
    switch (value) {
        case 1:
            return "sdr";
        case 2:
            return "hdr";
        default:
            return "unknown";
    }
}
