// Folders and paths of the installation (see configuration.h).
#include <cstdlib>

#include "platform/CkrRegistryHelper.h"
#include "sdk/configuration.h"
#include "sdk/product.h"
#include "utils/path_utils.h"

namespace {

// The value "Installation Directory" of HKLM\SOFTWARE\Korvelandine; "" when
// it is not set.
std::string registered_install_folder() {
    CkrRegistryHelper key(CkrRegistryHelper::root_key::local_machine, std::string("SOFTWARE\\") + product_name, 0);
    return key.GetString("Installation Directory", "");
}

// The base of the application data folder, without trailing "/".
std::string common_app_data() {
    std::string base = special_folder(csidl_common_appdata);
    if (!base.empty()) return base;
    // special_folder answers "" for a per-user data folder that does not
    // exist yet (a new account): name it anyway, the load creates it.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Only an absolute XDG_DATA_HOME is used; an unset, empty or relative value falls through to
    // HOME.
    if (xdg && *xdg == '/') return without_trailing_separator(xdg);
    const char* home = std::getenv("HOME");
    // For example, HOME "/home/u/" gives "/home/u/.local/share".
    if (home && *home == '/') return without_trailing_separator(home) + "/.local/share";
    return without_trailing_separator(module_folder());
}

}  // namespace

std::string configuration::app_data_folder() const {
    // Unlike data_folder, this ignores dev mode, so status and playlists always live here.
    return with_trailing_separator(common_app_data()) + product_file_name + "/";
}

std::string configuration::install_folder() const {
    std::lock_guard<std::mutex> hold(folder_lock_);
    // The override is checked on every call and takes precedence over the cached folder, without
    // replacing it.
    if (!install_override_.empty()) return install_override_;
    // The folder is computed once under folder_lock_ and cached until forget_install_folder clears
    // it.
    if (install_folder_.empty()) {
        // Dev mode skips the registry, so the module folder is used.
        std::string folder = dev() ? std::string() : registered_install_folder();
        if (folder.empty()) folder = module_folder();
        // The result always ends in a separator, so callers append file names directly.
        install_folder_ = with_trailing_separator(folder);
    }
    return install_folder_;
}

void configuration::forget_install_folder() {
    std::lock_guard<std::mutex> hold(folder_lock_);
    // The next install_folder call looks the folder up again; an override set earlier stays in
    // force.
    install_folder_.clear();
}

void configuration::set_install_folder_override(const std::string& folder) {
    std::lock_guard<std::mutex> hold(folder_lock_);
    // An empty argument removes the override.
    install_override_ = folder.empty() ? std::string() : with_trailing_separator(folder);
}

// In dev mode, configuration, database, log and profiles files sit beside the installation.
std::string configuration::data_folder() const { return dev() ? install_folder() : app_data_folder(); }

std::string configuration::config_file_path() const { return data_folder() + product_file_name + ".xml"; }

std::string configuration::database_file_path() const { return data_folder() + product_file_name + ".db"; }

std::string configuration::log_file_path() const { return data_folder() + product_file_name + ".log"; }

std::string configuration::profiles_file_path() const { return data_folder() + "profiles.xml"; }

std::string configuration::status_file_path() const { return app_data_folder() + "status.xml"; }

std::string configuration::playlists_folder() const { return path_combine(app_data_folder(), "playlists") + "/"; }

std::string configuration::plugins_folder() const { return path_combine(install_folder(), "plugins") + "/"; }

std::string configuration::icons_folder() const {
    return path_combine(path_combine(install_folder(), values()->network.http_config_root), "icons") + "/";
}

// The result has no trailing separator; in dev mode "lang" is looked up one level above the
// install folder.
std::string configuration::languages_folder() const { return install_folder() + (dev() ? "../" : "") + "lang"; }
