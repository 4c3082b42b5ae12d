#pragma once
// One media file as the database, the crawler, the ContentDirectory, the
// web interface and the plugins pass it: a didl_object plus the MEDIA row's
// ids and the file's properties. A plain value (copy and move member-wise);
// one thread at a time.
#include <cstdint>
#include <string>

#include "sdk/didl_object.h"

class media_item : public didl_object {
public:
    // Empty ids and texts, type container (4), numbers reset.
    media_item();
    // The given id texts, title and type; row ids -1, other numbers reset.
    media_item(std::string id, std::string parent_id, std::string title, int32_t type);

    // The record of the MEDIA table's root row: type 4, row id 1000, parent
    // row id -1, id texts "1000" and "-1".
    static media_item make_root(const std::string& title);

    int64_t row_id = -1;            // MEDIA.ID
    int64_t share_id = -1;          // MEDIA.SHARE_ID
    int64_t parent_row_id = -1;     // MEDIA.PARENT_ID
    std::string path;               // full path of the file
    int64_t file_size = 0;          // bytes
    int64_t last_modification = 0;  // seconds since 1970-01-01 UTC
    int32_t duration = 0;           // seconds
    int32_t width = 0;
    int32_t height = 0;
    int32_t album_index = 0;  // disc within the album
    bool compilation = false;
    std::string audio_codec;
    double audio_bitrate = 0;
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int32_t bits_per_sample = 0;
    std::string video_codec;
    double video_bitrate = 0;
    int32_t bits_per_pixel = 0;
    double frames_per_second = 0;
    int32_t dynamic_range = 0;  // 0 unknown, 1 standard ("sdr"), 2 high ("hdr")
    std::string moviedb_id;
    std::string extra;  // further properties as JSON text

    // Row ids -1; size, dates, duration, sizes, album index, compilation,
    // bitrates, audio numbers, bits per pixel and frame rate 0. The share id
    // and the dynamic range are left as they are.
    void reset_numbers();
    // Stores the path and its last component in file_name.
    void set_path(const std::string& full_path);
    // id := text of row_id, parent_id := text of parent_row_id (bare numbers).
    void update_ids();

    // The MIME type that the client profile ("" = default) announces for the
    // file: pictures looked up without codec, audio tracks (2) with the audio
    // codec, videos (3) with the video codec; any other type
    // "application/octet-stream".
    std::string client_mime_type(const std::string& profile) const;
    // Rebuilds `resources` for the client profile: none for containers
    // (types 4 to 10); a main resource for items (1, 2, 3, 11) and a ".jpg"
    // thumbnail resource for pictures and videos. Throws
    // std::invalid_argument for a type outside 1 to 11.
    void build_resources(const std::string& profile);
    // The same with what the profile says about this kind of file already
    // looked up: the main resource's MIME type (client_mime_type), whether
    // it is transcoded (needs_transcoding of the path) and the thumbnail's
    // MIME type (of ".jpg").
    void build_resources(const std::string& mime_type, bool transcode, const std::string& thumbnail_mime_type);
};
