#pragma once
// Names of the media database's tables and columns as they are written into
// SQL: the qualified names that the ContentDirectory's query builder and the
// searches use ("MEDIA.TITLE"), and the fixed list of MEDIA columns that
// decides which caller-given column names may reach SQL at all.
#include <cstdint>
#include <string>

std::string table_MEDIA_PATH();                   // "MEDIA_PATH"
std::string column_MEDIA_PATH__ID();              // "MEDIA_PATH.ID"
std::string column_MEDIA_PATH__ENABLED();         // "MEDIA_PATH.ENABLED"
std::string table_MEDIA_SHARE();                  // "MEDIA_SHARE"
std::string column_MEDIA_SHARE__ID();             // "MEDIA_SHARE.ID"
std::string column_MEDIA_SHARE__MEDIA_PATH_ID();  // "MEDIA_SHARE.MEDIA_PATH_ID"
std::string table_MEDIA();                        // "MEDIA"
std::string column_MEDIA__SHARE_ID();             // "MEDIA.SHARE_ID"
std::string column_MEDIA__TYPE();                 // "MEDIA.TYPE"
std::string column_MEDIA__TITLE();                // "MEDIA.TITLE"
std::string column_MEDIA__DATE();                 // "MEDIA.DATE"
std::string column_MEDIA__ALBUM_INDEX();          // "MEDIA.ALBUM_INDEX"
std::string column_MEDIA__TRACK_INDEX();          // "MEDIA.TRACK_INDEX"
std::string column_MEDIA__ARTIST();               // "MEDIA.ARTIST"
std::string column_MEDIA__COMPILATION();          // "MEDIA.COMPILATION"
std::string column_MEDIA__ID();                   // "MEDIA.ID"
std::string column_MEDIA__ALBUM();                // "MEDIA.ALBUM"
std::string column_MEDIA__GENRE();                // "MEDIA.GENRE"
std::string column_MEDIA__PERFORMER();            // "MEDIA.PERFORMER"

// The 33 columns of MEDIA in table order ("ID" .. "DYNAMIC_RANGE").
constexpr int media_column_count = 33;
extern const char* const media_columns[media_column_count];

// The MEDIA column that `name` names, written as the list has it: the bare
// name or the name after "MEDIA." (the table prefix in any case), column
// names compared without regard to ASCII case, as SQL does. "" for anything
// else (another table, an expression, a list, spaces...), so that only a
// listed column can ever be written into SQL.
std::string media_column_name(const std::string& name);

// The text MEDIA.DYNAMIC_RANGE holds for a media item's dynamic range:
// 1 "sdr", 2 "hdr", anything else "unknown".
const char* dynamic_range_text(int32_t value);
