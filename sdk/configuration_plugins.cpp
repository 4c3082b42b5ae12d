// The first-run pass over the plugin libraries.
#include <dirent.h>

#include <exception>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/plugin.h"
#include "sdk/plugin_library.h"
#include "utils/path_utils.h"

void configuration::run_plugin_first_run_pass() {
    const std::string folder = plugins_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;  // no plugins folder: nothing to do
    // Only libraries that nobody but root (or our own user) could have put
    // there are loaded (plugin_library).
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = folder + entry->d_name;
        if (path_extension_lower(path) != ".so" || !file_exists(path)) continue;
        std::unique_ptr<plugin_library> library = plugin_library::open(path);
        if (!library || !library->complete()) continue;
        plugin* p = nullptr;
        try {
            p = library->create()(nullptr, 0);
            if (p) p->first_run();
        } catch (const std::exception& e) {
            LOG_ERROR << "Plugin " << path << " failed at first run: " << e.what();
        } catch (...) {
            LOG_ERROR << "Plugin " << path << " failed at first run";
        }
        if (p) library->release()(p);
    }
    ::closedir(dir);
}
