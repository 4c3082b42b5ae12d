/*
 * Loads plugin libraries from a folder, keeps each with the object its create function made, and
 * passes the host itself to every plugin as its handler. Ids follow the position in the list, so
 * find_media walks it, and content_changed only forwards to the hook given at construction.
 */
#include "provider/plugin_host.h"

#include <dirent.h>

#include <algorithm>
#include <exception>

#include "runtime/logger.h"
#include "sdk/plugin_library.h"

plugin_host::plugin_host(std::function<void()> on_content_changed)
    : on_content_changed_(std::move(on_content_changed)) {}

plugin_host::~plugin_host() {
    // In load order: each plugin released, then its library closed.
    for (auto& p : plugins_) p.reset();
    plugins_.clear();
}

void plugin_host::load(const std::string& folder) {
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
            // A separator is added only when needed: "plugins" and "a.so" give "plugins/a.so".
            const std::string path = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name;
            std::unique_ptr<plugin_library> library = plugin_library::open(path);
            if (!library) continue;
            if (!library->complete()) {
                LOG_WARN << "Plugin " << path << " lacks create_plugin or release_plugin: not loaded";
                continue;
            }
            auto record = std::make_unique<loaded_plugin>();
            // Skipped files take no id: if a.so cannot be opened, b.so gets 1.
            record->id = static_cast<int64_t>(plugins_.size()) + 1;
            // create runs before the record is stored; if it throws, this record and its library
            // are dropped and the pass stops.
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

plugin_media* plugin_host::find_media(int64_t id) const {
    for (const auto& p : plugins_) {
        if (p->id == id) return p->media();
    }
    return nullptr;
}

void plugin_host::content_changed() {
    // With an empty hook a report does nothing.
    if (on_content_changed_) on_content_changed_();
}
