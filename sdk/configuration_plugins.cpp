// The first-run pass over the plugin libraries.
#include <dirent.h>
#include <dlfcn.h>

#include <exception>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/plugin.h"
#include "utils/path_utils.h"

void configuration::run_plugin_first_run_pass() {
    const std::string folder = plugins_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;  // no plugins folder: nothing to do
    // The plugins folder belongs to the installation (root-owned, not
    // writable by the service): its libraries are our own code.
    while (const dirent* entry = ::readdir(dir)) {
        const std::string path = folder + entry->d_name;
        if (path_extension_lower(path) != ".so" || !file_exists(path)) continue;
        void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            LOG_WARN << "Could not load plugin " << path << ": " << (why ? why : "");
            continue;
        }
        auto create = reinterpret_cast<create_plugin_function>(::dlsym(library, "create_plugin"));
        auto release = reinterpret_cast<release_plugin_function>(::dlsym(library, "release_plugin"));
        if (create && release) {
            plugin* p = nullptr;
            try {
                p = create(nullptr, 0);
                if (p) p->first_run();
            } catch (const std::exception& e) {
                LOG_ERROR << "Plugin " << path << " failed at first run: " << e.what();
            } catch (...) {
                LOG_ERROR << "Plugin " << path << " failed at first run";
            }
            if (p) release(p);
        }
        ::dlclose(library);
    }
    ::closedir(dir);
}
