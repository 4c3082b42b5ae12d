/*
 * Converts library items into the JSON that the web interface reads. object_type_name maps an
 * item's type to a short kind, and duration_text formats a length in seconds. media_item_to_json
 * builds one object from the common fields, then the fields for pictures, tracks or videos, then
 * an optional thumbnail and the addresses. media_items_to_json joins a list into text. The server
 * context is used only to build an item's UPnP address.
 */
#include "web/media_item_json.h"

#include <stdexcept>

#include "library/media_columns.h"
#include "library/sort_keys.h"
#include "sdk/json_utils.h"
#include "sdk/server_constants.h"
#include "server/server_operations.h"
#include "utils/str_utils.h"

std::string object_type_name(const media_item& item) {
    switch (item.type) {
        case object_type_picture:
            return "image";
        case object_type_audio_track:
        case object_type_audio_item:
            return "audio";
        case object_type_video:
            return "video";
        case object_type_container:
        case object_type_storage_folder:
        case object_type_music_genre:
            return "container";
        case object_type_music_artist:
            return "martist";
        case object_type_music_album:
            return "malbum";
        case object_type_photo_album:
            return "palbum";
        case object_type_playlist:
            return "playlist";
        default:
            // An unlisted type throws, so a single such item makes media_item_to_json, and with it
            // the whole list conversion, fail.
            throw std::invalid_argument("invalid object type " + std::to_string(item.type));
    }
}

std::string duration_text(int64_t seconds, bool video) {
    const int64_t h = seconds / 3600;
    const int64_t m = (seconds % 3600) / 60;
    // The seconds are what remains after hours and minutes. For example, 3725 gives 1, 2 and 5,
    // which is "01:02:05". An audio length of 125 gives "02:05", and audio of an hour or more also
    // shows hours.
    const int64_t s = seconds - 60 * m - 3600 * h;
    if (!video && h == 0) return str_utils::format("%02d:%02d", static_cast<int>(m), static_cast<int>(s));
    return str_utils::format("%02d:%02d:%02d", static_cast<int>(h), static_cast<int>(m), static_cast<int>(s));
}

Json::Value media_item_to_json(const media_item& item, server_context& server) {
    Json::Value v(Json::objectValue);
    v["id"] = item.id;
    const std::string type = object_type_name(item);
    v["container"] = !item.is_item();
    v["type"] = type;
    v["title"] = item.title;
    v["album"] = item.album;
    v["date"] = item.date;
    v["extra"] = item.extra;
    // A negative (unknown) file size is written as 0, since the field is unsigned.
    v["size"] = Json::UInt64(item.file_size < 0 ? 0 : item.file_size);
    // The modification time is narrowed to 32 bits before it is written.
    v["last_modified"] = Json::Int(static_cast<int32_t>(item.last_modification));
    if (item.type == object_type_music_artist || item.type == object_type_music_album) {
        // Only artists and albums get the title with its prefix removed, as used for sorting by
        // sort_keys.
        v["title_abbr"] = unprefixed_title(item.title);
    }
    switch (item.type) {
        case object_type_picture:
            v["width"] = item.width;
            v["height"] = item.height;
            v["mime_type"] = item.client_mime_type("");
            break;
        case object_type_audio_track:
            v["index"] = item.track_index;
            v["artist"] = item.artist;
            v["performer"] = item.performer;
            v["genre"] = item.genre;
            // The year is the first four characters of the date; a shorter date gives all it has,
            // and an empty date gives "".
            v["year"] = item.date.substr(0, 4);
            v["duration_raw"] = item.duration;
            v["duration_fmt"] = duration_text(item.duration, false);
            v["bitrate"] = item.audio_bitrate;
            v["mime_type"] = item.client_mime_type("");
            break;
        case object_type_video:
            v["width"] = item.width;
            v["height"] = item.height;
            v["duration_raw"] = item.duration;
            v["duration_fmt"] = duration_text(item.duration, true);
            v["moviedb_id"] = item.moviedb_id;
            v["dynamic_range"] = dynamic_range_text(item.dynamic_range);
            v["mime_type"] = item.client_mime_type("");
            v["codec"] = item.video_codec;
            break;
        default:
            break;
    }
    switch (item.type) {
        case object_type_picture:
        case object_type_audio_track:
        case object_type_video:
        case object_type_storage_folder:
        case object_type_music_artist:
        case object_type_music_album:
        case object_type_photo_album: {
            // Only the listed types may have a thumbnail, and the field is left out when no
            // thumbnail address is made.
            const std::string thumb = make_thumbnail_url(item);
            if (!thumb.empty()) v["thumb"] = thumb;
            break;
        }
        default:
            break;
    }
    if (item.is_item()) {
        v["upnp_url"] = make_upnp_url(server, item);
        v["url"] = make_download_url(item, true);
    } else {
        // A container's url opens it in the browse route by its id, instead of a download.
        v["url"] = str_utils::format("%s?%s=%s", browse_path, id_param, item.id.c_str());
    }
    return v;
}

std::string media_items_to_json(const std::vector<media_item>& items, server_context& server) {
    Json::Value list;  // null until the first item: an empty list reads "null"
    for (const media_item& item : items) list.append(media_item_to_json(item, server));
    return json_to_string(list);
}
