// Plugin content of media_provider: the P<id> containers under the media
// roots, and the requests below P<id> handed to their plugins.
#include "provider/loaded_plugin.h"
#include "provider/media_provider.h"
#include "runtime/logger.h"
#include "sdk/plugin_records.h"
#include "sdk/upnp_download_info.h"

// Adds one container per plugin whose media part exists, is enabled and matches media_kind; its id
// is "P" plus the plugin id (plugin 7 gives "P7"), and its title is the plugin's name, or "" when
// the name is null.
void media_provider::list_plugin_roots(int media_kind, std::vector<media_item>& out) const {
    for (const auto& p : plugins_->list()) {
        plugin_media* media = p->media();
        if (media == nullptr || !media->enabled() || media->media_kind() != media_kind) continue;
        const char* name = media->name();
        out.emplace_back("P" + std::to_string(p->id), "", name != nullptr ? name : "", object_type_container);
    }
}

// Asks the plugin for the children of object_id. A null array means no children and nothing is
// freed. Each record's number overwrites the id set by plugin_item_to_media_item, and the array
// goes back to the plugin only after every record has been copied.
void media_provider::list_plugin_children(plugin_media& plugin, const std::string& object_id,
                                          std::vector<media_item>& out) {
    plugin_media_record* records = nullptr;
    int count = 0;
    plugin.get_children(object_id.c_str(), &records, &count);
    if (records == nullptr) return;
    for (int i = 0; i < count; ++i) {
        media_item item;
        plugin_item_to_media_item(records[i], item);
        item.id = std::to_string(records[i].number);
        out.push_back(std::move(item));
    }
    plugin.free_children(records, count);
}

void media_provider::get_plugin_object(plugin_media& plugin, const std::string& object_id, media_item& out) {
    // Zero-initialised so that any field the plugin leaves unset converts as zero or null.
    plugin_media_record record{};
    plugin.get_media(object_id.c_str(), &record);
    plugin_item_to_media_item(record, out);
    plugin.free_media(&record);
}

void media_provider::get_plugin_resource(plugin_media& plugin, const std::string& object_id, upnp_download_info& info) {
    plugin_resource_record record{};
    // Preset so that a plugin which leaves kind unset yields a file resource.
    record.kind = upnp_download_info::file;
    plugin.get_resource(object_id.c_str(), &record);
    plugin_resource_to_resource(record, info);
    plugin.free_resource(&record);
}

bool media_provider::get_plugin_thumbnail(plugin_media& plugin, const std::string& object_id, std::string& file,
                                          upnp_download_info& info) {
    plugin_resource_record record{};
    record.kind = upnp_download_info::file;
    plugin.get_thumbnail(object_id.c_str(), &record);
    // True only for a file kind with a non-null path. The path is copied into file before
    // free_resource hands the record back; any other answer is converted into info instead.
    const bool names_file = record.kind == upnp_download_info::file && record.path != nullptr;
    if (names_file) {
        file = record.path;
    } else {
        plugin_resource_to_resource(record, info);
    }
    plugin.free_resource(&record);
    return names_file;
}
