/*
 * Copies a plugin's media or resource record into the server's media_item or upnp_download_info. A
 * null C string becomes an empty text, and a resource record without a path is marked as nothing
 * to send.
 */
#include "sdk/plugin_records.h"

#include "media_types/file_type.h"

namespace {

// Guards each plugin text so that a null pointer gives an empty string instead of being used to
// build a std::string.
std::string text_of(const char* p) { return p ? std::string(p) : std::string(); }

}  // namespace

void plugin_item_to_media_item(const plugin_media_record& record, media_item& item) {
    item.title = text_of(record.title);
    item.artist = text_of(record.artist);
    item.album = text_of(record.album);
    item.genre = text_of(record.genre);
    item.extra = text_of(record.extra);
    item.set_path(text_of(record.path));
    item.file_size = record.file_size;
    item.duration = record.duration;
    item.type = record.object_type;
}

void plugin_resource_to_resource(const plugin_resource_record& record, upnp_download_info& info) {
    // With no path, only the kind is set to nothing; every other field of info keeps its earlier
    // value.
    if (!record.path) {
        info.kind = upnp_download_info::nothing;
        return;
    }
    info.kind = record.kind;
    info.mime_type = get_mime_type(record.path);
    info.source_path = record.path;
    info.send_path = record.path;
    info.width = record.width;
    info.height = record.height;
    info.duration = record.duration;
}
