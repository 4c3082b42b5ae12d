// The server operations on single objects, lists and addresses
// (server_operations.h).
#include <stdexcept>

#include "http/http_utils.h"
#include "library/lock_refusal_watch.h"
#include "library/media_database.h"
#include "provider/media_provider.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/object_id_path.h"
#include "sdk/plugin.h"
#include "sdk/plugin_records.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "server/server_context.h"
#include "server/server_operations.h"
#include "upnp/upnp_server.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

server_state current_state(server_context& context) {
    // Starts from a default state: with no UPnP server and no provider, every field keeps its
    // default.
    server_state state;
    if (upnp_server* upnp = context.upnp.get()) {
        state.upnp_running = true;
        state.local_address = upnp->get_local_address();
        state.start_time = upnp->get_start_time();
    }
    if (media_provider* provider = context.provider) {
        state.crawling = !provider->crawler().idle();  // a crawler exists and is not idle
    }
    return state;
}

bool get_media_object(server_context& context, const std::string& object_id, media_item& out) {
    media_provider* provider = context.provider;
    // Without a running ContentDirectory nothing is found; otherwise the provider resolves the id
    // for the default profile.
    if (provider == nullptr) return false;
    return provider->get_object("", object_id, out);
}

bool get_playlist_item(server_context& context, const std::string& object_id, media_item& out) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return false;
    object_id_path path;
    // Ids that do not parse, or that no plugin owns, fall back to the ordinary provider lookup.
    plugin_media* plugin = object_id_path::try_parse(object_id, path) ? provider->find_plugin_media(path) : nullptr;
    if (plugin == nullptr) return provider->get_object("", object_id, out);
    media_item item;
    plugin_media_record record{};
    // The plugin's record is converted into the item before free_media is called on it, and
    // nothing of it is read afterwards.
    plugin->get_media(object_id.c_str(), &record);
    plugin_item_to_media_item(record, item);
    plugin->free_media(&record);
    plugin_resource_record resource{};
    resource.kind = upnp_download_info::file;
    // Asks the plugin for the file resource; a null path becomes an empty one.
    plugin->get_resource(object_id.c_str(), &resource);
    item.set_path(resource.path != nullptr ? resource.path : "");
    plugin->free_resource(&resource);
    // The item keeps the requested id, whatever the plugin record held.
    item.id = object_id;
    out = std::move(item);
    return true;
}

void list_media_children(server_context& context, const std::string& object_id, std::vector<media_item>& out) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return;
    // Created before listing, so a failure caused by another program's lock can be told apart
    // below.
    const lock_refusal_watch watch;
    try {
        provider->list_children("", object_id, "", "*", 0, 0, out);
    } catch (const std::exception& e) {
        // What was listed before the failure is answered (a request that met
        // another program's lock is refused as such: no line of its own).
        if (!watch.met()) LOG_ERROR << "Could not list the children of " << object_id << ": " << e.what();
    }
}

bool tree_entry_collapsed(server_context& context, int media_kind) {
    media_provider* provider = context.provider;
    // Media kinds map to root numbers: 1 to 1, 2 to 2, 4 to 3; any other kind, e.g. 3, gives 0 and
    // so false.
    const int64_t media_number = media_kind == 1 ? 1 : media_kind == 2 ? 2 : media_kind == 4 ? 3 : 0;
    if (provider == nullptr || media_number == 0) return false;
    const auto values = configuration::get();
    try {
        // The entry counts as collapsed when the provider returns 0 or more; a read error is
        // logged and counts as not collapsed.
        return provider->collapsed_root_node(media_number, values->navigation.tree(media_kind),
                                             navigation_settings::from(*values)) >= 0;
    } catch (const std::exception& e) {
        LOG_ERROR << "The navigation tree of media kind " << media_kind << " cannot be read: " << e.what();
        return false;
    }
}

void get_media_download_info(server_context& context, http_request_context& ctx, const std::string& object_id,
                             upnp_download_info& info) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return;
    // Without a provider, info keeps whatever the caller set.
    provider->get_download_info(ctx, "", object_id, nullptr, info);
}

bool get_media_thumbnail_info(server_context& context, http_request_context& ctx, const std::string& object_id,
                              upnp_download_info& info) {
    media_provider* provider = context.provider;
    if (provider == nullptr) return false;
    // True only says a provider was asked: info may still describe nothing, and provider errors
    // propagate to the caller.
    provider->get_thumbnail_info(ctx, "", object_id, info);
    return true;
}

void search_media(server_context& context, const std::string& text, int32_t type, std::vector<media_item>& out) {
    if (context.provider == nullptr) return;
    string_list columns;
    string_list order;
    // Each searchable type names the columns matched and the sort order; videos get no order, and
    // any other type returns with no results.
    switch (type) {
        case object_type_picture:
            columns = {"MEDIA.ALBUM", "MEDIA.TITLE"};
            order = {"MEDIA.ALBUM", "MEDIA.DATE", "MEDIA.TITLE"};
            break;
        case object_type_audio_track:
            columns = {"MEDIA.ARTIST", "MEDIA.ALBUM", "MEDIA.TITLE"};
            order = {"MEDIA.ARTIST", "MEDIA.ALBUM", "MEDIA.TRACK_INDEX", "MEDIA.TITLE"};
            break;
        case object_type_video:
            columns = {"MEDIA.ALBUM", "MEDIA.TITLE"};
            break;
        default:
            return;
    }
    string_list words;
    for (const std::string& piece : str_utils::split(text, " ")) {
        // Pieces produced by repeated spaces are empty and dropped; e.g. "a  b" gives the words a
        // and b.
        if (!str_utils::trim(piece, ' ').empty()) words.push_back(piece);
    }
    media_database db;
    if (!open_library(db)) return;
    db.search_media(type, columns, words, order, out);
}

std::string make_download_url(const media_item& item, bool utf8) {
    std::string name = item.file_name;
    if (utf8) name = str_utils::ensure_utf8(name);
    // Ampersands become plus signs before encoding; e.g. "Tom & Jerry.avi" is encoded as "Tom +
    // Jerry.avi". The id is appended unencoded.
    name = url_encode(str_utils::replace_all(name, "&", "+"));
    return str_utils::format("%s/%s?%s=%s", download_path, name.c_str(), id_param, item.id.c_str());
}

std::string make_thumbnail_url(const media_item& item) {
    object_id_path path;
    if (!object_id_path::try_parse(item.id, path)) return std::string();
    const int32_t last_kind = path.last().kind;
    // Media roots, collapsed nodes and unparsable ids never get a thumbnail address.
    if (last_kind == object_id::kind_media_root || last_kind == object_id::kind_collapsed) return std::string();
    if (!is_valid_object_type(item.type)) {
        // An unknown object type throws instead of giving an empty address.
        throw std::invalid_argument("invalid object type " + std::to_string(item.type));
    }
    // Applies to containers whose path starts at root number 3.
    if (!item.is_item() && !path.empty() && path[0].number == 3) {
        // Below the video root only a folder with its own cover has a picture.
        if (item.type != object_type_storage_folder || item.path.empty() ||
            !file_exists(with_trailing_separator(item.path) + folder_cover_name)) {
            return std::string();
        }
    }
    // The item's version in the query makes the address change whenever the version does.
    return str_utils::format("%s?%s=%s&%s=%d", thumb_path, id_param, item.id.c_str(), version_param,
                             static_cast<int>(item.version));
}

std::string make_upnp_url(server_context& context, const media_item& item) {
    upnp_server* server = context.upnp.get();
    if (server == nullptr) return std::string();
    // The address uses the server's own uuid and the default profile; it is empty when no UPnP
    // server runs.
    return server->get_resource_url(server->get_uuid(), "default", item);
}
