#pragma once
// The JSON form of a media object in every web answer.
//
// Members by object type (JsonCpp writes them sorted by key):
//   all       id, container (false for the items 1, 2, 3, 11), type,
//             title, album, date, extra, size (bytes), last_modified
//             (seconds since 1970, as a signed 32-bit number: the web
//             interface reads it so)
//   6, 7      title_abbr (the title's sort key)
//   1         width, height, mime_type
//   2         index, artist, performer, genre, year (first four characters
//             of the date), duration_raw, duration_fmt, bitrate, mime_type
//   3         width, height, duration_raw, duration_fmt, moviedb_id,
//             dynamic_range ("sdr", "hdr", "unknown"), mime_type, codec
//   1,2,3,5,6,7,8  thumb, when the object has a thumbnail address
//   1,2,3,11  upnp_url
//   all       url: items their download address, containers
//             "/browse?id=<id>"
// An audio item of type 11 is written as "audio" with only the common
// members and its addresses. The MIME types are those of the default
// renderer profile. Texts go in as held (UTF-8).
//
// An object type outside 1 to 11 throws std::invalid_argument (a route that
// meets one answers the plain 500). The addresses come from the server
// operations (server/server_operations.h).
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "sdk/media_item.h"

class server_context;

// "image", "audio", "video", "container", "martist", "malbum", "palbum",
// "playlist"; throws std::invalid_argument for another type.
std::string object_type_name(const media_item& item);

// The duration text: audio "mm:ss" below an hour, else "hh:mm:ss"; video
// always "hh:mm:ss".
std::string duration_text(int64_t seconds, bool video);

Json::Value media_item_to_json(const media_item& item, server_context& server);
// The items as a JSON array text; an empty list gives "null" (the form the
// player status has always had).
std::string media_items_to_json(const std::vector<media_item>& items, server_context& server);
