// Plugin content of media_provider: loading the plugin libraries and
// handing the requests below P<id> to them.
#include <dirent.h>

#include <algorithm>
#include <exception>

#include "library/media_database.h"
#include "provider/loaded_plugin.h"
#include "provider/media_provider.h"
#include "runtime/logger.h"
#include "sdk/plugin_records.h"
#include "sdk/upnp_download_info.h"

void media_provider::load_plugins(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Exactly ".so": "X.SO" is not a plugin.
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
        }
        ::closedir(dir);
    }
    // Name order, so that a plugin keeps its id (and renderers their
    // bookmarks below P<id>) from one start to the next.
    std::sort(names.begin(), names.end());
    try {
        for (const std::string& name : names) {
            const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
            std::unique_ptr<plugin_library> library = plugin_library::open(path);
            if (!library) continue;
            if (!library->complete()) {
                LOG_WARN << "Plugin " << path << " lacks create_plugin or release_plugin: not loaded";
                continue;
            }
            auto record = std::make_unique<loaded_plugin>();
            record->id = static_cast<int64_t>(plugins_.size()) + 1;
            record->object = library->create()(this, record->id);
            record->library = std::move(library);
            LOG_INFO << "Loaded plugin from " << path;
            plugins_.push_back(std::move(record));
        }
    } catch (const std::exception& e) {
        LOG_ERROR << "Loading plugins stopped: " << e.what();
    } catch (...) {
        LOG_ERROR << "Loading plugins stopped";
    }
}

void media_provider::unload_plugins() {
    // In load order: each plugin released, then its library closed.
    for (auto& p : plugins_) p.reset();
    plugins_.clear();
}

plugin_media* media_provider::find_plugin_media(const object_id_path& path) const {
    if (path.size() < 2 || path[1].kind != object_id::kind_plugin) return nullptr;
    for (const auto& p : plugins_) {
        if (p->id == path[1].number) return p->media();
    }
    return nullptr;
}

void media_provider::list_plugin_roots(int media_kind, std::vector<media_item>& out) const {
    for (const auto& p : plugins_) {
        plugin_media* media = p->media();
        if (media == nullptr || !media->enabled() || media->media_kind() != media_kind) continue;
        const char* name = media->name();
        out.emplace_back("P" + std::to_string(p->id), "", name != nullptr ? name : "", object_type_container);
    }
}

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
    plugin_media_record record{};
    plugin.get_media(object_id.c_str(), &record);
    plugin_item_to_media_item(record, out);
    plugin.free_media(&record);
}

void media_provider::get_plugin_resource(plugin_media& plugin, const std::string& object_id, upnp_download_info& info) {
    plugin_resource_record record{};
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
    const bool names_file = record.kind == upnp_download_info::file && record.path != nullptr;
    if (names_file) {
        file = record.path;
    } else {
        plugin_resource_to_resource(record, info);
    }
    plugin.free_resource(&record);
    return names_file;
}
