#pragma once
// Conversions of the records that plugins fill (sdk/plugin.h)
// into the server's own.
#include "sdk/media_item.h"
#include "sdk/plugin.h"
#include "sdk/upnp_download_info.h"

// Copies title, artist, album, genre and extra (null gives ""), the path
// (through media_item::set_path), file size, duration and object type.
// Nothing else of the item changes.
void plugin_item_to_media_item(const plugin_media_record& record, media_item& item);
// A record with a path: kind from the record, the MIME type of the path in
// the default profile, source and send path = the path, width, height and
// duration from the record. Without a path: kind 0 and nothing else changes.
void plugin_resource_to_resource(const plugin_resource_record& record, upnp_download_info& info);
